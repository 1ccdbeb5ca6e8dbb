-- Administration in the demo district: a second school, a staff invitation waiting to be
-- used, a member whose access is paused, and a month of activity in the log (schools,
-- invitations, people joining, role and access changes, settings, student records, family
-- access and a retention run). The paused member and the invited address cannot sign in.
-- Made once: a district that already has its second school is left as it is.
do $$
declare
    v_org uuid;
    v_first_school uuid;
    v_second_school uuid;
    v_admin uuid;
    v_teacher uuid;
    v_family uuid;
    v_paused uuid;
    v_paused_membership uuid;
    v_invite uuid;
    v_student uuid;
begin
    select o.id into v_org from public.organizations o
     where o.name = 'Springfield Demo District' and o.kind = 'district';
    if v_org is null or exists (select 1 from public.schools s
                                 where s.org_id = v_org and s.name = 'Washington Middle School') then
        return;
    end if;
    select s.id into v_first_school from public.schools s where s.org_id = v_org order by s.created_at limit 1;
    select u.id into v_admin from auth.users u where u.email = 'admin@springfield-demo.test';
    select u.id into v_teacher from auth.users u where u.email = 'teacher@springfield-demo.test';
    select u.id into v_family from auth.users u where u.email = 'family@springfield-demo.test';

    insert into public.schools (org_id, name, time_zone, created_at)
    values (v_org, 'Washington Middle School', 'America/Chicago', now() - interval '27 days')
    returning id into v_second_school;

    -- A teacher of the new school whose access is paused.
    insert into auth.users (email, email_confirmed_at, raw_user_meta_data, last_sign_in_at)
    select 'casey.nguyen@springfield-demo.test', now() - interval '25 days',
           '{"full_name":"Casey Nguyen","preferred_language":"vi"}', now() - interval '9 days'
     where not exists (select 1 from auth.users u where u.email = 'casey.nguyen@springfield-demo.test');
    select u.id into v_paused from auth.users u where u.email = 'casey.nguyen@springfield-demo.test';
    insert into public.memberships (org_id, user_id, role, school_id, status, created_at)
    values (v_org, v_paused, 'gen_ed_teacher', v_second_school, 'suspended', now() - interval '25 days')
    on conflict (org_id, user_id) do nothing
    returning id into v_paused_membership;

    -- An invitation to the new school, sent three days ago.
    insert into public.invites (org_id, code, email, role, school_id, expires_at, created_at, created_by)
    values (v_org, private.new_join_code(), 'riley.chen@springfield-demo.test', 'case_manager',
            v_second_school, now() + interval '11 days', now() - interval '3 days', v_admin)
    returning id into v_invite;

    select s.id into v_student from public.students s where s.org_id = v_org order by s.created_at, s.id limit 1;

    -- A month of activity, oldest first.
    insert into public.audit_log (org_id, actor_id, action, entity_type, entity_id, metadata, created_at)
    select v_org, e.actor, e.action, e.entity_type, e.entity, e.metadata, now() - e.age
      from (values
        (v_admin, 'create', 'schools', v_second_school, jsonb_build_object('name', 'Washington Middle School'), interval '27 days'),
        (v_admin, 'update', 'organizations', v_org, '{"changed":["message_retention_days"]}'::jsonb, interval '26 days'),
        (v_admin, 'create', 'invites', null::uuid, '{"role":"gen_ed_teacher"}'::jsonb, interval '26 days 2 hours'),
        (v_paused, 'accept', 'invites', null::uuid, '{}'::jsonb, interval '25 days'),
        (v_paused, 'insert', 'memberships', v_paused_membership, '{}'::jsonb, interval '25 days'),
        (v_teacher, 'insert', 'students', v_student, '{}'::jsonb, interval '21 days'),
        (v_teacher, 'insert', 'student_team', v_student, '{"scope":"services"}'::jsonb, interval '20 days'),
        (v_family, 'update', 'media_consent', v_student, '{"from":"unknown","to":"granted"}'::jsonb, interval '18 days'),
        (v_teacher, 'update', 'student_guardians', v_student, '{"access_restricted":true}'::jsonb, interval '15 days'),
        (v_admin, 'update', 'memberships', v_paused_membership, '{"changed":["role","school_id"]}'::jsonb, interval '12 days'),
        (v_teacher, 'update', 'students', v_student, '{"changed":["archived_at"]}'::jsonb, interval '10 days'),
        (v_admin, 'update', 'memberships', v_paused_membership, '{"changed":["status"]}'::jsonb, interval '8 days'),
        (v_family, 'export', 'account', v_family, '{}'::jsonb, interval '6 days'),
        (v_admin, 'create', 'invites', v_invite, '{"role":"case_manager"}'::jsonb, interval '3 days'),
        (v_admin, 'update', 'organizations', v_org, '{"changed":["email_domains"]}'::jsonb, interval '1 day')
      ) as e(actor, action, entity_type, entity, metadata, age)
     where e.actor is not null;
end
$$;
