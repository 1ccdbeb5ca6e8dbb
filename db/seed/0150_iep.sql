-- Demo drafts of the demo teacher: an IEP for Aaliyah Johnson and a progress report for Liam
-- Nguyen, both in progress (some sections written, one taken from the assistant, notes in
-- others). Made once: a teacher who already has drafts is left as they are, and nothing is
-- made when the district or its roster is missing.
do $$
declare
    v_org uuid;
    v_teacher uuid;
    v_aaliyah uuid;
    v_liam uuid;
    v_draft uuid;
begin
    select o.id into v_org from public.organizations o
     where o.name = 'Springfield Demo District' and o.kind = 'district';
    select u.id into v_teacher from auth.users u where u.email = 'teacher@springfield-demo.test';
    if v_org is null or v_teacher is null
       or exists (select 1 from public.iep_workspaces w where w.owner_id = v_teacher) then
        return;
    end if;
    select s.id into v_aaliyah from public.students s
     where s.org_id = v_org and s.first_name = 'Aaliyah' and s.last_name = 'Johnson';
    select s.id into v_liam from public.students s
     where s.org_id = v_org and s.first_name = 'Liam' and s.last_name = 'Nguyen';
    if v_aaliyah is null or v_liam is null then
        return;
    end if;

    insert into public.iep_workspaces (org_id, owner_id, kind, title, student_id, grade)
    values (v_org, v_teacher, 'iep', 'Annual IEP ' || (select c.school_year from public.classes c
                                                        where c.org_id = v_org order by c.created_at limit 1),
            v_aaliyah, '3')
    returning id into v_draft;
    insert into public.iep_sections (workspace_id, section_type, position, content, notes, ai_generated)
    values
      (v_draft, 'plaafp', 0,
       E'Strengths: Aaliyah is curious, asks thoughtful questions and remembers stories read aloud in detail.\n\n'
       'Current performance: Based on fall DIBELS probes on September 18, Aaliyah currently reads 42 words correct per minute on grade-2 passages (grade-3 benchmark: 70).\n\n'
       'Impact of disability: Her decoding difficulty slows her reading in science and social studies, where texts are at grade level.\n\n'
       'Family input: Her family would like her to read more on her own at home.',
       'Sept probes: 38, 41, 44 wcpm. Strong sight-word recall (92 of 100 Fry words). Loses place on long lines.',
       false),
      (v_draft, 'annual_goal', 1,
       'By May 2027, given a grade-3 passage, the student will read 70 words correct per minute in 4 of 5 trials, as measured by weekly curriculum-based probes.',
       '', true),
      (v_draft, 'objectives', 2, '', 'Break the year into three steps: 50, 60 and 70 wcpm.', false),
      (v_draft, 'accommodations', 3, '', '', false);

    insert into public.iep_workspaces (org_id, owner_id, kind, title, student_id, grade)
    values (v_org, v_teacher, 'progress_report', 'Progress report, first quarter', v_liam, '2')
    returning id into v_draft;
    insert into public.iep_sections (workspace_id, section_type, position, content, notes)
    values
      (v_draft, 'progress_report', 0,
       E'Goal: By May 2027, Lee will solve addition problems within 20 with 80% accuracy.\n'
       'Progress: Making sufficient progress\n'
       'Data: 55%, 62% and 70% accuracy on the last three weekly probes.\n'
       'Next steps: Add number-line practice twice a week.',
       'Uses fingers for sums over 10. Works best right after recess.'),
      (v_draft, 'parent_summary', 1, '', 'Mom (Hoa) prefers Vietnamese.');
end
$$;
