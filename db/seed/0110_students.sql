-- Demo roster of the demo district: two classes of Lincoln Elementary taught by the demo
-- teacher, thirteen students with their families and teams. Mixed photo consent, some
-- students with two family members, one family member restricted, two students whose family
-- has not joined yet, and the demo family member connected to one child (Mateo).
--
-- The other family members and the two colleagues on the teams are people without a
-- password: they show on rosters and records but cannot sign in. Everything is made once:
-- a district that already has classes is left as it is.
do $$
declare
    v_org uuid;
    v_school uuid;
    v_teacher uuid;
    v_year text := case when extract(month from now()) >= 7
                        then extract(year from now())::int || '-' || (extract(year from now())::int + 1)
                        else (extract(year from now())::int - 1) || '-' || extract(year from now())::int end;
    v_room12 uuid;
    v_reading uuid;
    v_student uuid;
    v_person uuid;
    s record;
    g record;
begin
    select o.id into v_org from public.organizations o
     where o.name = 'Springfield Demo District' and o.kind = 'district';
    if v_org is null or exists (select 1 from public.classes c where c.org_id = v_org) then
        return;
    end if;
    select sc.id into v_school from public.schools sc where sc.org_id = v_org order by sc.created_at limit 1;
    select u.id into v_teacher from auth.users u where u.email = 'teacher@springfield-demo.test';

    -- Two colleagues who work with some of the students.
    insert into auth.users (email, email_confirmed_at, raw_user_meta_data)
    select c.email, now(), jsonb_build_object('full_name', c.full_name, 'preferred_language', 'en')
      from (values ('priya.shah@springfield-demo.test', 'Priya Shah'),
                   ('dana.brooks@springfield-demo.test', 'Dana Brooks')) as c(email, full_name)
     where not exists (select 1 from auth.users u where u.email = c.email);
    insert into public.memberships (org_id, user_id, role, school_id)
    select v_org, u.id, case when u.email like 'priya%' then 'service_provider' else 'para' end, v_school
      from auth.users u
     where u.email in ('priya.shah@springfield-demo.test', 'dana.brooks@springfield-demo.test')
    on conflict (org_id, user_id) do nothing;

    -- Classes are listed in the order they were made; one transaction has one now().
    insert into public.classes (org_id, school_id, name, school_year, grade_band, created_at)
    values (v_org, v_school, 'Room 12 Resource', v_year, '2-3', now() - interval '1 minute')
    returning id into v_room12;
    insert into public.classes (org_id, school_id, name, school_year, grade_band)
    values (v_org, v_school, 'Reading Group B', v_year, '4-5')
    returning id into v_reading;
    if v_teacher is not null then
        insert into public.class_staff (class_id, user_id) values (v_room12, v_teacher), (v_reading, v_teacher);
    end if;

    -- first, last, preferred, grade, consent, classes, colleague on the team (scope), family
    -- ("name|email|relationship|restricted", the demo family member by e-mail alone)
    for s in
        select * from (values
            ('Mateo', 'Ortiz', null, '2', 'granted', 'room12', null, null,
             array['|family@springfield-demo.test|parent|false']),
            ('Aaliyah', 'Johnson', null, '3', 'granted', 'room12', 'priya', 'services',
             array['Denise Johnson|denise.johnson@family-mail.test|mother|false',
                   'Marcus Johnson|marcus.johnson@family-mail.test|father|false']),
            ('Liam', 'Nguyen', 'Lee', '2', 'unknown', 'both', 'dana', 'accommodations',
             array['Hoa Nguyen|hoa.nguyen@family-mail.test|mother|false']),
            ('Sofia', 'Rossi', null, '3', 'denied', 'room12', 'priya', 'services',
             array['Elena Rossi|elena.rossi@family-mail.test|mother|false',
                   'Paolo Rossi|paolo.rossi@family-mail.test|father|true']),
            ('Ethan', 'Park', null, '2', 'granted', 'room12', null, null,
             array['Grace Park|grace.park@family-mail.test|parent|false']),
            ('Zara', 'Ahmed', null, '3', 'unknown', 'room12', 'dana', 'accommodations',
             array[]::text[]),
            ('Noah', 'Williams', null, '2', 'granted', 'room12', null, null,
             array['Tanya Williams|tanya.williams@family-mail.test|grandparent|false']),
            ('Isabella', 'Garcia', 'Bella', '4', 'granted', 'reading', null, null,
             array['Luis Garcia|luis.garcia@family-mail.test|father|false',
                   'Ana Garcia|ana.garcia@family-mail.test|mother|false']),
            ('Jamal', 'Carter', null, '5', 'denied', 'reading', 'priya', 'services',
             array['Keisha Carter|keisha.carter@family-mail.test|mother|false']),
            ('Chloe', 'Kim', null, '4', 'granted', 'reading', null, null,
             array['Min-jun Kim|minjun.kim@family-mail.test|father|false']),
            ('Diego', 'Morales', null, '5', 'unknown', 'reading', 'dana', 'accommodations',
             array['Rosa Morales|rosa.morales@family-mail.test|guardian|false']),
            ('Amara', 'Okafor', null, '4', 'granted', 'reading', null, null,
             array['Ngozi Okafor|ngozi.okafor@family-mail.test|mother|false',
                   'Chidi Okafor|chidi.okafor@family-mail.test|father|false']),
            ('Owen', 'Fischer', null, '5', 'granted', 'reading', null, null,
             array[]::text[])
        ) as t(first_name, last_name, preferred_name, grade, consent, classes, colleague, scope, family)
    loop
        insert into public.students (org_id, first_name, last_name, preferred_name, grade, media_consent)
        values (v_org, s.first_name, s.last_name, s.preferred_name, s.grade, s.consent)
        returning id into v_student;
        insert into public.class_enrollments (class_id, student_id)
        select c, v_student from unnest(case s.classes when 'room12' then array[v_room12]
                                                       when 'reading' then array[v_reading]
                                                       else array[v_room12, v_reading] end) c;
        if v_teacher is not null then
            insert into public.student_team (student_id, user_id, scope) values (v_student, v_teacher, 'full');
        end if;
        if s.colleague is not null then
            insert into public.student_team (student_id, user_id, scope)
            select v_student, u.id, s.scope from auth.users u where u.email like s.colleague || '.%@springfield-demo.test';
        end if;

        for g in select split_part(f, '|', 1) as full_name, split_part(f, '|', 2) as email,
                        split_part(f, '|', 3) as relationship, split_part(f, '|', 4)::boolean as restricted
                   from unnest(s.family) f
        loop
            if g.full_name <> '' then
                insert into auth.users (email, email_confirmed_at, raw_user_meta_data)
                select g.email, now(), jsonb_build_object('full_name', g.full_name, 'preferred_language', 'en')
                 where not exists (select 1 from auth.users u where u.email = g.email);
            end if;
            select u.id into v_person from auth.users u where u.email = g.email;
            continue when v_person is null;
            insert into public.memberships (org_id, user_id, role) values (v_org, v_person, 'guardian')
            on conflict (org_id, user_id) do nothing;
            insert into public.student_guardians (student_id, user_id, relationship, access_restricted)
            values (v_student, v_person, g.relationship, g.restricted);
        end loop;
    end loop;

    -- Setting the stage is not something anyone did: keep it out of the activity log.
    delete from public.audit_log a where a.org_id = v_org and a.actor_id is null and a.created_at = now();
end
$$;
