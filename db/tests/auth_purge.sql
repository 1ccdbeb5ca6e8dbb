-- auth.purge_expired(): which sign-in records go and which stay, who may run it; and
-- auth.schedule_purge(): one waiting purge however often it is asked for.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
select plan(22);

-- Two instances starting at the same moment, as two sessions: the second waits for the first
-- to commit and then finds its purge queued. This part commits: the test server is left with
-- one purge due in an hour, as after any run, so none of its workers starts one meanwhile.
create function pg_temp.eventually(p_condition text) returns boolean language plpgsql as $$
declare
    met boolean;
begin
    for i in 1 .. 1000 loop
        execute 'select ' || p_condition into met;
        if met then
            return true;
        end if;
        perform pg_sleep(0.01);
    end loop;
    return false;
end $$;
create extension if not exists dblink;
select dblink_connect(name, format('host=%s port=%s dbname=%s user=postgres',
                                   split_part(current_setting('unix_socket_directories'), ',', 1),
                                   current_setting('port'), current_database()))
  from unnest(array['instance_a', 'instance_b']) name;
-- The test server's own first purge may still be running; let it finish, then empty the queue.
select pg_temp.eventually($$not exists (select 1 from velmora.jobs where kind = 'auth.purge' and state = 'running')$$);
select dblink_exec('instance_a', $$delete from velmora.jobs where kind = 'auth.purge'$$);
select dblink_exec(name, 'begin'), dblink_exec(name, 'set local role service_role')
  from unnest(array['instance_a', 'instance_b']) name;
select isnt((select id from dblink('instance_a', $$select auth.schedule_purge(now() + interval '1 hour')$$) as t(id bigint)), null,
            'the first instance queues a purge');
select dblink_send_query('instance_b', $$select auth.schedule_purge(now() + interval '1 hour')$$);
select ok(pg_temp.eventually($$exists (select 1 from pg_locks where locktype = 'advisory' and classid = 22123 and not granted)$$),
          'the second instance waits while the first has not committed');
select dblink_exec('instance_a', 'commit');
select is((select id from dblink_get_result('instance_b') as t(id bigint)), null,
          'and then queues none');
select count(*) from dblink_get_result('instance_b') as t(id bigint);  -- the end of its results
select dblink_exec('instance_b', 'commit');
select dblink_disconnect(name) from unnest(array['instance_a', 'instance_b']) name;
select is((select count(*)::int from velmora.jobs where kind = 'auth.purge' and state in ('queued', 'running')), 1,
          'one purge is waiting');

-- From here on this file plays the queue itself.
delete from velmora.jobs where kind = 'auth.purge';

insert into auth.users (id, email) values
  ('00000000-0000-0000-0000-0000000000c1', 'cora@pine.k12.us'),
  ('00000000-0000-0000-0000-0000000000c2', 'cal@home.example');

-- Links, typed codes and reauthentication nonces. relates_to names what should happen.
insert into auth.one_time_tokens (user_id, token_type, token_hash, code_hash, relates_to, created_at, expires_at, used_at)
select '00000000-0000-0000-0000-0000000000c1', v.kind, v.link, v.code, v.label,
       now() + v.expires - interval '1 hour', now() + v.expires, now() + v.used
  from (values
    ('keep: link waiting',              'magiclink',        'l1', null, interval '50 minutes', null::interval),
    ('keep: link expired an hour ago',  'recovery',         'l2', null, interval '-1 hour',    null),
    ('keep: code used an hour ago',     'signup',           'l3', 'c3', interval '10 minutes', interval '-1 hour'),
    ('keep: nonce expired this morning','reauthentication', null, 'c4', interval '-20 hours',  null),
    ('gone: link expired two days ago', 'invite',           'l5', null, interval '-2 days',    null),
    ('gone: link used two days ago',    'email_change',     'l6', null, interval '-47 hours',  interval '-2 days'),
    ('gone: code used and expired',     'magiclink',        'l7', 'c7', interval '-30 hours',  interval '-31 hours'),
    ('gone: nonce expired last week',   'reauthentication', null, 'c8', interval '-7 days',    null)
  ) as v(label, kind, link, code, expires, used);

-- Authorization codes. authentication_method names what should happen.
insert into auth.flow_state (user_id, auth_code_hash, authentication_method, created_at, expires_at, used_at)
select '00000000-0000-0000-0000-0000000000c1', v.hash, v.label, now() + v.created,
       now() + v.created + interval '5 minutes', now() + v.used
  from (values
    ('keep: issued a minute ago',     'f1', interval '-1 minute',  null::interval),
    ('keep: used this morning',       'f2', interval '-20 hours',  interval '-20 hours'),
    ('gone: never used, two days old','f3', interval '-2 days',    null),
    ('gone: used two days ago',       'f4', interval '-2 days',    interval '-2 days')
  ) as v(label, hash, created, used);

insert into auth.mfa_factors (id, user_id, friendly_name, factor_type, status)
values ('00000000-0000-0000-0000-0000000000f1', '00000000-0000-0000-0000-0000000000c1', 'phone app', 'totp', 'verified');
insert into auth.mfa_challenges (id, factor_id, created_at, verified_at) values
  ('00000000-0000-0000-0000-00000000cc01', '00000000-0000-0000-0000-0000000000f1', now() - interval '2 minutes', null),
  ('00000000-0000-0000-0000-00000000cc02', '00000000-0000-0000-0000-0000000000f1', now() - interval '20 hours', now() - interval '20 hours'),
  ('00000000-0000-0000-0000-00000000cc03', '00000000-0000-0000-0000-0000000000f1', now() - interval '2 days', null),
  ('00000000-0000-0000-0000-00000000cc04', '00000000-0000-0000-0000-0000000000f1', now() - interval '3 days', now() - interval '3 days');

-- Sessions, with user_agent naming what should happen. A session stays resumable for as long
-- as it holds a current (never rotated) refresh token, however long it has been idle.
insert into auth.sessions (id, user_id, user_agent, created_at, updated_at, refreshed_at) values
  ('00000000-0000-0000-0000-00000000e001', '00000000-0000-0000-0000-0000000000c2', 'keep: idle a month, token current',
   now() - interval '40 days', now() - interval '30 days', now() - interval '30 days'),
  ('00000000-0000-0000-0000-00000000e002', '00000000-0000-0000-0000-0000000000c2', 'keep: no current token, active 2 days ago',
   now() - interval '20 days', now() - interval '2 days', now() - interval '2 days'),
  ('00000000-0000-0000-0000-00000000e003', '00000000-0000-0000-0000-0000000000c2', 'keep: no current token, last rotation 3 days ago',
   now() - interval '20 days', now() - interval '10 days', now() - interval '10 days'),
  ('00000000-0000-0000-0000-00000000e004', '00000000-0000-0000-0000-0000000000c2', 'gone: no current token, active 10 days ago',
   now() - interval '20 days', now() - interval '10 days', now() - interval '10 days'),
  ('00000000-0000-0000-0000-00000000e005', '00000000-0000-0000-0000-0000000000c2', 'gone: no token at all, 8 days old',
   now() - interval '8 days', now() - interval '8 days', null);
insert into auth.refresh_tokens (token_hash, session_id, user_id, rotated_at, created_at)
select v.hash, v.session, '00000000-0000-0000-0000-0000000000c2', now() + v.rotated, now() - interval '40 days'
  from (values
    ('r1a', '00000000-0000-0000-0000-00000000e001'::uuid, interval '-35 days'),
    ('r1b', '00000000-0000-0000-0000-00000000e001',       null::interval),
    ('r2',  '00000000-0000-0000-0000-00000000e002',       interval '-2 days'),
    ('r3',  '00000000-0000-0000-0000-00000000e003',       interval '-3 days'),
    ('r4a', '00000000-0000-0000-0000-00000000e004',       interval '-12 days'),
    ('r4b', '00000000-0000-0000-0000-00000000e004',       interval '-10 days')
  ) as v(hash, session, rotated);

insert into auth.audit_log_entries (user_id, action, created_at) values
  ('00000000-0000-0000-0000-0000000000c1', 'login', now() - interval '400 days'),
  ('00000000-0000-0000-0000-0000000000c2', 'logout', now() - interval '10 days');

-- Who may run it
select pg_temp.as_anon();
select throws_ok($$select auth.purge_expired()$$, '42501', null, 'signed-out callers cannot purge');
select pg_temp.act_as('00000000-0000-0000-0000-0000000000c1');
select throws_ok($$select auth.purge_expired()$$, '42501', null, 'signed-in users cannot purge');
select throws_ok($$select auth.schedule_purge(now())$$, '42501', null, 'nor queue purges');

-- One purge, as the job runs it
select set_config('role', 'service_role', true);
select is(auth.purge_expired(),
          '{"one_time_tokens": 4, "flow_state": 2, "mfa_challenges": 2, "sessions": 2, "refresh_tokens": 2, "total": 12}'::jsonb,
          'the purge reports what it removed, table by table');
select pg_temp.as_superuser();

select results_eq($$select relates_to from auth.one_time_tokens order by relates_to$$,
                  $$select relates_to from (values ('keep: code used an hour ago'), ('keep: link expired an hour ago'),
                      ('keep: link waiting'), ('keep: nonce expired this morning')) v(relates_to) order by 1$$,
                  'links, codes and nonces go a day after they were used or expired, and only then');
select results_eq($$select authentication_method from auth.flow_state order by 1$$,
                  array['keep: issued a minute ago', 'keep: used this morning'],
                  'authorization codes older than a day go');
select results_eq($$select id from auth.mfa_challenges order by id$$,
                  array['00000000-0000-0000-0000-00000000cc01'::uuid, '00000000-0000-0000-0000-00000000cc02'],
                  'second-step challenges older than a day go, verified or not');
select is((select count(*)::int from auth.mfa_factors), 1, 'the factor itself stays');
select results_eq($$select user_agent from auth.sessions order by 1$$,
                  $$select ua from (values ('keep: idle a month, token current'), ('keep: no current token, active 2 days ago'),
                      ('keep: no current token, last rotation 3 days ago')) v(ua) order by 1$$,
                  'only sessions that nobody can resume and that ended over a week ago go');
select results_eq($$select token_hash from auth.refresh_tokens order by 1$$, array['r1a', 'r1b', 'r2', 'r3'],
                  'with their refresh tokens; the rotated tokens of live sessions stay');
select is((select count(*)::int from auth.audit_log_entries where user_id in
             ('00000000-0000-0000-0000-0000000000c1', '00000000-0000-0000-0000-0000000000c2')),
          2, 'the audit log is kept whole');
select is((select count(*)::int from auth.users where email in ('cora@pine.k12.us', 'cal@home.example')), 2,
          'and so are the accounts');

select set_config('role', 'service_role', true);
select is(auth.purge_expired() ->> 'total', '0', 'a second purge finds nothing left');

-- Queueing: at start nothing is queued when a purge is waiting or running; a running purge
-- queues its own successor once.
select isnt(auth.schedule_purge(now()), null, 'the first start queues a purge');
select is(auth.schedule_purge(now()), null, 'a second start finds it queued and adds none');
select pg_temp.as_superuser();
update velmora.jobs set state = 'running' where kind = 'auth.purge';
select set_config('role', 'service_role', true);
select is(auth.schedule_purge(now()), null, 'a start while a purge runs adds none');
select is((select count(next)::int from (
             select auth.schedule_purge(now() + interval '1 hour',
                                        (select id from velmora.jobs where kind = 'auth.purge' and state = 'running')) as next
               from generate_series(1, 3)) calls),
          1, 'the running purge asking three times for its successor gets one …');
select pg_temp.as_superuser();
select results_eq($$select state, run_at > now() + interval '59 minutes' from velmora.jobs where kind = 'auth.purge' order by id$$,
                  $$values ('running', false), ('queued', true)$$,
                  '… and exactly one is queued, an hour on');

select * from finish();
rollback;
