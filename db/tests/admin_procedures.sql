-- list_org_staff, admin_overview, update_staff_membership, set_org_email_domains and the
-- invitations of invite-staff, called as the administrators they serve and as the people they
-- must refuse.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(51);

insert into public.schools (id, org_id, name, time_zone)
values (pg_temp.id('maple_high'), pg_temp.id('maple'), 'Maple High', 'America/New_York');
insert into auth.mfa_factors (user_id, factor_type, status) values
  (pg_temp.id('cal'), 'totp', 'verified'), (pg_temp.id('tom'), 'totp', 'unverified');
-- Someone with an account but no place in Maple yet, who reads Vietnamese.
insert into auth.users (id, email, raw_user_meta_data)
values (pg_temp.id('nia'), 'nia@maple.k12.us', '{"full_name":"Nia New","preferred_language":"vi"}');

-- Everything a refused call could have written.
create function pg_temp.admin_state() returns text language sql as $$
    select concat_ws('|',
        (select string_agg(m.user_id::text || m.role || coalesce(m.school_id::text, '') || m.status, ',' order by m.id)
           from public.memberships m),
        (select string_agg(o.email_domains::text, ',' order by o.id) from public.organizations o),
        (select count(*) from public.invites), (select count(*) from velmora.jobs),
        (select count(*) from public.audit_log))
$$;
create temp table before_refusals as select pg_temp.admin_state() as state;

-- ---------------------------------------------------------------- refusals, each with nothing written

select pg_temp.become('sue');
select throws_ok(c.call, 'P0001', c.message, c.why)
  from (values
    (format('select update_staff_membership(%L, %L, null, %L)', (select id from public.memberships where user_id = pg_temp.id('ada')), 'para', 'active'),
     'Only district administrators can change another administrator.', 'a school admin cannot change an administrator'),
    (format('select update_staff_membership(%L, %L, null, %L)', (select id from public.memberships where user_id = pg_temp.id('cora')), 'para', 'active'),
     'You can change only staff of your own school.', 'a school admin cannot change district-wide staff'),
    (format('select update_staff_membership(%L, %L, %L, %L)', (select id from public.memberships where user_id = pg_temp.id('tom')), 'school_admin', pg_temp.id('maple_elementary'), 'active'),
     'Only district administrators can make someone an administrator.', 'a school admin cannot hand out an admin role'),
    (format('select update_staff_membership(%L, %L, %L, %L)', (select id from public.memberships where user_id = pg_temp.id('tom')), 'para', pg_temp.id('maple_high'), 'active'),
     'You can’t move staff to another school.', 'a school admin cannot move staff to another school'),
    (format('select update_staff_membership(%L, %L, %L, %L)', (select id from public.memberships where user_id = pg_temp.id('sue')), 'school_admin', pg_temp.id('maple_elementary'), 'suspended'),
     'You can’t change your own role or access. Ask another administrator.', 'nobody changes their own row'),
    (format('select private.invite_staff(%L, array[%L], %L, null)', pg_temp.id('maple'), 'x@maple.k12.us', 'school_admin'),
     'Only district administrators can invite administrators.', 'a school admin cannot invite administrators'),
    (format('select private.invite_staff(%L, array[%L], %L, %L)', pg_temp.id('maple'), 'x@maple.k12.us', 'para', pg_temp.id('maple_high')),
     'You can invite staff only to your own school.', 'a school admin invites to their own school only'),
    (format('select set_org_email_domains(%L, array[%L])', pg_temp.id('maple'), 'maple.org'),
     'Only district administrators can change the staff email domains.', 'a school admin cannot change the domains'),
    (format('select list_org_staff(%L)', pg_temp.id('oak')),
     'Only school and district administrators can manage staff here.', 'an admin of another organization sees no staff list')
  ) as c(call, message, why);

select pg_temp.become('ada');
select throws_ok(c.call, 'P0001', c.message, c.why)
  from (values
    (format('select update_staff_membership(%L, %L, null, %L)', (select id from public.memberships where user_id = pg_temp.id('cora')), 'school_admin', 'active'),
     'Choose a school for a school administrator.', 'a school admin needs a school'),
    (format('select update_staff_membership(%L, %L, %L, %L)', (select id from public.memberships where user_id = pg_temp.id('tom')), 'para', pg_temp.id('oak_school'), 'active'),
     'That school isn’t part of Maple District.', 'a school of another organization'),
    (format('select update_staff_membership(%L, %L, null, %L)', (select id from public.memberships where user_id = pg_temp.id('tom')), 'para', 'gone'),
     'Choose whether their access is active or paused.', 'an unknown status'),
    (format('select update_staff_membership(%L, %L, null, %L)', (select id from public.memberships where user_id = pg_temp.id('tom')), 'guardian', 'active'),
     'Choose a staff role.', 'a family role is not a staff role'),
    (format('select update_staff_membership(%L, %L, null, %L)', (select id from public.memberships where user_id = pg_temp.id('pia')), 'para', 'active'),
     'That staff member isn’t part of your organization.', 'a family membership is not staff'),
    (format('select update_staff_membership(%L, %L, null, %L)', (select id from public.memberships where user_id = pg_temp.id('oona')), 'para', 'suspended'),
     'That staff member isn’t part of your organization.', 'a member of another organization'),
    (format('select set_org_email_domains(%L, array[%L, %L])', pg_temp.id('maple'), 'maple.k12.us', 'gmail.com'),
     'Personal email providers aren’t allowed: gmail.com.', 'a personal e-mail provider'),
    (format('select set_org_email_domains(%L, array[%L, %L, %L])', pg_temp.id('maple'), 'maple.k12.us', 'not a domain', 'x..org'),
     'These aren’t valid domain names: not a domain, x..org.', 'names that are not domains'),
    (format('select set_org_email_domains(%L, array[%L])', pg_temp.id('maple'), ' '),
     'Add at least one email domain, like lincoln.k12.us.', 'an empty list'),
    (format('select set_org_email_domains(%L, array[%L])', pg_temp.id('oak'), 'oak.org'),
     'Only district administrators can change the staff email domains.', 'another organization’s domains'),
    -- invitations: every bad input refuses the whole request
    (format('select private.invite_staff(%L, (select array_agg(%L || n || %L) from generate_series(1, 201) n), %L, null)', pg_temp.id('maple'), 'p', '@maple.k12.us', 'para'),
     'You can invite up to 200 people at a time. This list has 201.', 'more than 200 addresses'),
    (format('select private.invite_staff(%L, array[%L, %L, %L], %L, null)', pg_temp.id('maple'), 'ok@maple.k12.us', 'broken@', 'two@@maple.k12.us', 'para'),
     'These aren’t valid email addresses: broken@, two@@maple.k12.us.', 'malformed addresses, named'),
    (format('select private.invite_staff(%L, array[%L, %L, %L], %L, null)', pg_temp.id('maple'), 'Jo@maple.k12.us', 'kim@maple.k12.us', ' jo@MAPLE.k12.us', 'para'),
     'These addresses are listed more than once: jo@maple.k12.us.', 'an address twice, whatever its case'),
    (format('select private.invite_staff(%L, array[%L, %L, %L], %L, null)', pg_temp.id('maple'), 'ok@maple.k12.us', 'me@gmail.com', 'x@oak.k12.us', 'para'),
     'Staff must use an address at @maple.k12.us. These aren’t: me@gmail.com, x@oak.k12.us.', 'addresses outside the organization’s domains'),
    (format('select private.invite_staff(%L, array[%L], %L, %L)', pg_temp.id('maple'), 'ok@maple.k12.us', 'para', pg_temp.id('oak_school')),
     'That school isn’t part of Maple District.', 'a school of another organization'),
    (format('select private.invite_staff(%L, array[%L], %L, null)', pg_temp.id('maple'), 'ok@maple.k12.us', 'guardian'),
     'Choose a staff role for the people you invite.', 'a family role'),
    (format('select private.invite_staff(%L, array[%L], %L, null)', pg_temp.id('maple'), 'ok@maple.k12.us', 'school_admin'),
     'Choose a school for a school administrator.', 'a school admin without a school'),
    (format('select private.invite_staff(%L, array[]::text[], %L, null)', pg_temp.id('maple'), 'para'),
     'Add at least one email address.', 'no address'),
    (format('select private.invite_staff(%L, array[%L], %L, null)', pg_temp.id('oak'), 'ok@oak.k12.us', 'para'),
     'Only school and district administrators can invite staff.', 'another organization')
  ) as c(call, message, why);

select pg_temp.become('cal');
select throws_ok(c.call, 'P0001', c.message, c.why)
  from (values
    (format('select private.invite_staff(%L, array[%L], %L, null)', pg_temp.id('maple'), 'ok@maple.k12.us', 'para'),
     'Only school and district administrators can invite staff.', 'a teacher cannot invite staff'),
    (format('select admin_overview(%L)', pg_temp.id('maple')),
     'Only school and district administrators can manage staff here.', 'a teacher sees no overview'),
    (format('select update_staff_membership(%L, %L, null, %L)', (select id from public.memberships where user_id = pg_temp.id('tom')), 'para', 'suspended'),
     'That staff member isn’t part of your organization.', 'a teacher cannot pause a colleague')
  ) as c(call, message, why);
select pg_temp.as_superuser();
select is(pg_temp.admin_state(), (select state from before_refusals), 'the refused calls wrote nothing');

-- ---------------------------------------------------------------- the staff list and overview

select pg_temp.become('sue');
select results_eq(format('select full_name || %L || role || %L || mfa_enabled from list_org_staff(%L)', ' ', ' ', pg_temp.id('maple')),
                  array['Ada Admin district_admin false', 'Cal Casemanager case_manager true',
                        'Cora Coordinator sped_coordinator false', 'Sid Speech service_provider false',
                        'Sue Principal school_admin false', 'Tom Teacher gen_ed_teacher false'],
                  'a school admin sees the whole staff, without families, with who has a verified second step');
select results_eq(format('select coalesce(school_name, %L) || %L || concat_ws(%L, staff, classes, students, pending_invites, staff_with_mfa) from admin_overview(%L)',
                         'none', ': ', ' ', pg_temp.id('maple')),
                  array['Maple Elementary: 3 2 3 0 1', 'none: 3 0 0 0 0'],
                  'a school admin’s overview: their school (removed students left out) and what no school holds');
select pg_temp.become('ada');
select results_eq(format('select coalesce(school_name, %L) from admin_overview(%L)', 'none', pg_temp.id('maple')),
                  array['Maple Elementary', 'Maple High', 'none'], 'a district admin’s overview has every school');

-- ---------------------------------------------------------------- changing a member

select pg_temp.as_superuser();
insert into auth.sessions (user_id) values (pg_temp.id('tom')), (pg_temp.id('cora'));
select pg_temp.become('sue');
select lives_ok(format('select update_staff_membership(%L, %L, %L, %L)', (select id from public.memberships where user_id = pg_temp.id('tom')),
                       'gen_ed_teacher', pg_temp.id('maple_elementary'), 'suspended'),
                'a school admin pauses a teacher of their school');
select pg_temp.become('ada');
select lives_ok(format('select update_staff_membership(%L, %L, %L, %L)', (select id from public.memberships where user_id = pg_temp.id('cora')),
                       'school_admin', pg_temp.id('maple_high'), 'active'),
                'a district admin makes a coordinator the admin of a school');
select lives_ok(format('select update_staff_membership(%L, %L, null, %L)', (select id from public.memberships where user_id = pg_temp.id('sid')),
                       'service_provider', 'active'),
                'saving a member unchanged is allowed');
select pg_temp.as_superuser();
select results_eq($$select p.full_name || ' ' || m.role || ' ' || m.status || ' ' || coalesce(s.name, '-')
                      from public.memberships m join public.profiles p on p.id = m.user_id
                      left join public.schools s on s.id = m.school_id
                     where m.user_id in (pg_temp.id('tom'), pg_temp.id('cora')) order by p.full_name$$,
                  array['Cora Coordinator school_admin active Maple High', 'Tom Teacher gen_ed_teacher suspended Maple Elementary'],
                  'the changes are stored');
select results_eq($$select metadata -> 'changed' from public.audit_log
                     where action = 'update' and entity_type = 'memberships' order by metadata ->> 'user_id' = pg_temp.id('tom')::text$$,
                  array['["role", "school_id"]'::jsonb, '["status"]'::jsonb],
                  'each change is logged with the fields it changed, an unchanged save not at all');
select results_eq($$select user_id from auth.sessions$$, array[pg_temp.id('cora')],
                  'the paused member’s sessions ended; a role change keeps the member signed in');

-- ---------------------------------------------------------------- e-mail domains

select pg_temp.become('ada');
select lives_ok(format('select set_org_email_domains(%L, array[%L, %L, %L])', pg_temp.id('maple'), '@Maple.K12.us', 'maplek12.org', 'maple.k12.us'),
                'a district admin sets the staff domains');
select pg_temp.as_superuser();
select is((select email_domains from public.organizations where id = pg_temp.id('maple')), array['maple.k12.us', 'maplek12.org'],
          'domains are stored lower case, without the at sign, once each');
select is((select metadata -> 'changed' from public.audit_log where action = 'update' and entity_type = 'organizations'),
          '["email_domains"]'::jsonb, 'the change is in the activity log');

-- ---------------------------------------------------------------- inviting staff

select pg_temp.become('ada');
create temp table sent as
select private.invite_staff(pg_temp.id('maple'), array['New.Teacher@maple.k12.us', 'cal@maple.k12.us', 'nia@maple.k12.us', 'x@maplek12.org'],
                            'case_manager', pg_temp.id('maple_elementary')) as answer;
select pg_temp.as_superuser();
select results_eq($$select r ->> 'email' || ' ' || (r ->> 'status') || ' ' || coalesce(r ->> 'code' ~ '^[A-Z0-9]{8}$', false)
                      from sent, jsonb_array_elements(answer -> 'results') r$$,
                  array['new.teacher@maple.k12.us invited true', 'cal@maple.k12.us already_member false',
                        'nia@maple.k12.us invited true', 'x@maplek12.org invited true'],
                  'one result per address in the order given: new ones invited with a code, staff already there marked');
select results_eq($$select i.email || ' ' || i.role || ' ' || (i.expires_at between now() + interval '14 days' - interval '1 minute' and now() + interval '14 days')
                      || ' ' || (i.code = (select r ->> 'code' from sent, jsonb_array_elements(answer -> 'results') r where r ->> 'email' = i.email))
                      from public.invites i where i.created_by = pg_temp.id('ada') order by i.email$$,
                  array['new.teacher@maple.k12.us case_manager true true', 'nia@maple.k12.us case_manager true true',
                        'x@maplek12.org case_manager true true'],
                  'each invitation is tied to its address, valid for 14 days');
select results_eq($$select j.payload ->> 'email' || ' ' || (j.payload ->> 'language') || ' ' || (j.run_at > now())
                      from velmora.jobs j where j.kind = 'mail.staff_invite' order by j.payload ->> 'email'$$,
                  array['new.teacher@maple.k12.us es true', 'nia@maple.k12.us vi true', 'x@maplek12.org es true'],
                  'each e-mail is queued with the invitation, in the invitee’s language if known, else the inviter’s');
select is((select count(*)::int from public.audit_log where action = 'create' and entity_type = 'invites'), 3,
          'each invitation is in the activity log');
select pg_temp.become('sue');
select is((select answer -> 'results' -> 0 ->> 'status'
             from (select private.invite_staff(pg_temp.id('maple'), array['nia@maple.k12.us'], 'para', null) as answer) a),
          'invited', 'a school admin invites to their own school without naming it');
select pg_temp.as_superuser();
select results_eq($$select coalesce(s.name, '-') || ' ' || (i.revoked_at is not null) from public.invites i
                      left join public.schools s on s.id = i.school_id where i.email = 'nia@maple.k12.us' order by i.created_by = pg_temp.id('sue')$$,
                  array['Maple Elementary true', 'Maple Elementary false'],
                  'a new invitation to the same address replaces the open one');

-- ---------------------------------------------------------------- joining is logged once, however it happens

-- The memberships arranged so far, as the owner, are no one's doing: not logged.
select pg_temp.as_superuser();
set constraints all immediate;
set constraints all deferred;
select pg_temp.become('tom');
select create_workspace('Tom’s Room');
set constraints all immediate;  -- the entries are written at commit: here, one request each
set constraints all deferred;
select pg_temp.as_superuser();
insert into public.invites (org_id, code, email, role, expires_at)
values (pg_temp.id('maple'), 'JOINNIA1', 'nia@maple.k12.us', 'para', now() + interval '1 day');
select pg_temp.become('nia');
select accept_invite('JOINNIA1');
set constraints all immediate;
select pg_temp.as_superuser();
select results_eq($$select p.full_name || ' ' || count(*) from public.audit_log a join public.profiles p on p.id = a.actor_id
                     where a.action = 'insert' and a.entity_type = 'memberships' group by p.full_name order by p.full_name$$,
                  array['Nia New 1', 'Tom Teacher 1'],
                  'a new workspace and an accepted code each log the membership once');

select * from finish();
rollback;
