-- The roster read as the page makes it: live students by last name, each with their family
-- links, the family's names and a count of their classes. The rules of four tables meet in
-- this one statement, and each reader reaches it by their own way (organization, team,
-- own child), so it is read here as each kind of reader, before and after the second step.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(7);

-- A name the rules hide shows as '?', a restricted link as '!', a student without family '-'.
create function pg_temp.roster_as(p_who text, p_aal text) returns text language plpgsql as $$
declare
    v text;
begin
    perform pg_temp.become(p_who, p_aal);
    select string_agg(s.first_name || ':'
                      || coalesce((select string_agg(coalesce(p.full_name, '?') || case when g.access_restricted then '!' else '' end,
                                                     '+' order by p.full_name)
                                     from public.student_guardians g left join public.profiles p on p.id = g.user_id
                                    where g.student_id = s.id), '-')
                      || ':' || (select count(*) from public.class_enrollments e where e.student_id = s.id),
                      ',' order by s.last_name)
      into v
      from public.students s where s.archived_at is null;
    perform pg_temp.as_superuser();
    return coalesce(v, '');
end $$;

select is(pg_temp.roster_as(c.who, 'aal1'), c.expected, c.why)
  from (values
    ('cora', 'Ava:Pia Parent+Rae Restricted!:2,Ben:Gil Guardian:1,Cole:-:1',
             'a coordinator reads every live student with each family member named, restricted ones too, and their classes'),
    ('pia',  'Ava:Pia Parent:2', 'a family member reads their own child, their own link and the child’s classes'),
    ('sue',  '',                 'an administrator reads no student')
  ) as c(who, expected, why);

-- The second step: owed by staff of an organization that requires it, and by anyone with a
-- verified factor.
update public.organizations set require_staff_mfa = true where id = pg_temp.id('maple');
insert into auth.mfa_factors (id, user_id, friendly_name, factor_type, status)
values (pg_temp.id('pia factor'), pg_temp.id('pia'), 'phone app', 'totp', 'verified');
select is(pg_temp.roster_as(c.who, c.aal), c.expected, c.why)
  from (values
    ('cora', 'aal1', '', 'a coordinator who owes the second step reads nothing'),
    ('cora', 'aal2', 'Ava:Pia Parent+Rae Restricted!:2,Ben:Gil Guardian:1,Cole:-:1', '… and the whole roster after it'),
    ('pia',  'aal1', '', 'a family member with a verified factor reads nothing before the second step'),
    ('pia',  'aal2', 'Ava:Pia Parent:2', '… and their child after it')
  ) as c(who, aal, expected, why);

select * from finish();
rollback;
