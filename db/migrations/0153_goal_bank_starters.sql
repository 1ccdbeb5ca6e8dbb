-- The goal bank's starter goals: two measurable annual goals per goal area, written with the
-- five parts a goal needs (when, under which condition, what the student will do, how well,
-- how it is measured), so that each scores 5 of 5 in the goal checker. They are the
-- service's, not anyone's account, and every installation has them.
insert into public.goal_bank (goal_area, grade_band, source, text)
select v.area, v.band, 'curated', v.text
  from (values
    ('reading', 'K-2', 'By May 2027, given a decodable passage at grade level, [STUDENT] will read 40 words correct per minute in 4 of 5 trials, as measured by weekly curriculum-based probes.'),
    ('reading', '3-5', 'By the end of the school year, after reading a grade-level text, [STUDENT] will answer literal and inferential questions with 80% accuracy in 4 of 5 trials, as measured by teacher-made rubrics.'),
    ('writing', 'K-2', 'By May 2027, given a picture prompt and a word bank, [STUDENT] will write 3 related sentences with correct capitals and end marks in 4 of 5 work samples, as measured by a writing checklist.'),
    ('writing', '3-5', 'By the annual review, given a graphic organizer, [STUDENT] will write a paragraph with a topic sentence, 3 supporting details and a conclusion, scoring 3 of 4 on a rubric in 4 of 5 work samples.'),
    ('math', 'K-2', 'By May 2027, given manipulatives, [STUDENT] will solve addition and subtraction problems within 20 with 80% accuracy in 4 of 5 trials, as measured by weekly probes.'),
    ('math', '3-5', 'By the end of the school year, given a multi-step word problem and a calculator, [STUDENT] will identify the operations and solve it with 80% accuracy in 4 of 5 trials, as measured by work samples.'),
    ('communication', null, 'By May 2027, during structured classroom activities, [STUDENT] will use complete sentences of 5 or more words to make requests in 8 of 10 opportunities, as measured by data collection by the speech-language pathologist.'),
    ('communication', null, 'By the annual review, given visual supports, [STUDENT] will produce the /r/ sound in words with 80% accuracy in 3 consecutive sessions, as measured by therapy probes.'),
    ('social_emotional', null, 'By May 2027, when given a visual feelings chart, [STUDENT] will name the feeling and choose a calming strategy in 4 of 5 observed moments of frustration, as measured by observation.'),
    ('social_emotional', null, 'By the end of the school year, during small-group work, [STUDENT] will take turns and respond to a peer’s idea in 4 of 5 observed sessions, as measured by a teacher checklist.'),
    ('behavior', null, 'By May 2027, with the use of a visual schedule, [STUDENT] will begin a non-preferred task within 2 minutes of the direction in 80% of opportunities, as measured by daily data collection.'),
    ('behavior', null, 'By the annual review, given a break card, [STUDENT] will ask for a break instead of leaving the area in 4 of 5 observed opportunities, as measured by observation.'),
    ('adaptive_daily_living', null, 'By May 2027, given a picture task analysis, [STUDENT] will complete the arrival routine independently in 4 of 5 school days, as measured by a task checklist.'),
    ('adaptive_daily_living', null, 'By the end of the school year, given a visual menu, [STUDENT] will order and pay for lunch with no more than 1 verbal prompt in 4 of 5 trials, as measured by data collection.'),
    ('fine_motor', null, 'By May 2027, given adaptive scissors, [STUDENT] will cut along a curved line within 1/4 inch in 4 of 5 trials, as measured by occupational therapy work samples.'),
    ('fine_motor', null, 'By the annual review, given a slant board, [STUDENT] will copy a 10-word sentence with legible letter formation in 4 of 5 work samples, as measured by a handwriting rubric.'),
    ('gross_motor', null, 'By May 2027, during physical education, [STUDENT] will climb the stairs alternating feet with one hand on the rail in 4 of 5 trials, as measured by physical therapy observation.'),
    ('gross_motor', null, 'By the end of the school year, given a visual target, [STUDENT] will catch a playground ball thrown from 10 feet in 8 of 10 trials, as measured by therapy probes.'),
    ('executive_function', null, 'By May 2027, given a daily planner, [STUDENT] will record every assignment and its due date in 4 of 5 school days, as measured by a weekly planner checklist.'),
    ('executive_function', null, 'By the annual review, given a multi-step assignment and a checklist, [STUDENT] will complete each step in order in 80% of opportunities, as measured by work samples.'),
    ('vocational', '9-12', 'By May 2027, during a community work placement, [STUDENT] will complete a 5-step job task with no more than 1 prompt in 4 of 5 observed shifts, as measured by a job coach checklist.'),
    ('vocational', '9-12', 'By the end of the school year, given a job application form, [STUDENT] will fill in every required field correctly in 3 of 4 trials, as measured by work samples.'),
    ('self_advocacy', null, 'By May 2027, when given a new assignment, [STUDENT] will ask for an accommodation listed in the IEP in 4 of 5 observed opportunities, as measured by teacher observation.'),
    ('self_advocacy', '6-12', 'By the annual review, given a one-page profile template, [STUDENT] will describe 3 strengths and 2 supports that help them learn in 3 of 4 trials, as measured by a rubric.')
  ) as v(area, band, text)
 where not exists (select 1 from public.goal_bank g where g.source = 'curated');
