-- 100 conversations, each between a case manager and a parent of one student: 200 members.
-- Pair n (1..100): teacher 00000000-0000-4000-8000-<n>, parent …-8001-<n>, student …-8002-<n>,
-- conversation …-8003-<n> (n as 12 digits).
create function pg_temp.bench_id(p_kind int, p_n int) returns uuid language sql immutable as $$
    select ('00000000-0000-4000-' || (8000 + p_kind)::text || '-' || lpad(p_n::text, 12, '0'))::uuid
$$;
insert into public.organizations (id, name, kind, email_domains)
values ('00000000-0000-4000-8100-000000000001', 'Bench School', 'school', '{bench.example}');
insert into auth.users (id, email, raw_user_meta_data)
select pg_temp.bench_id(k, n), format('%s%s@bench.example', case k when 0 then 'teacher' else 'parent' end, n),
       jsonb_build_object('full_name', format('%s %s', case k when 0 then 'Teacher' else 'Parent' end, n))
  from generate_series(1, 100) n, generate_series(0, 1) k;
insert into public.memberships (org_id, user_id, role)
select '00000000-0000-4000-8100-000000000001', pg_temp.bench_id(k, n), case k when 0 then 'case_manager' else 'guardian' end
  from generate_series(1, 100) n, generate_series(0, 1) k;
insert into public.students (id, org_id, first_name, last_name, grade)
select pg_temp.bench_id(2, n), '00000000-0000-4000-8100-000000000001', 'Student', n::text, '3'
  from generate_series(1, 100) n;
insert into public.student_team (student_id, user_id, scope)
select pg_temp.bench_id(2, n), pg_temp.bench_id(0, n), 'full' from generate_series(1, 100) n;
insert into public.student_guardians (student_id, user_id, relationship, access_restricted)
select pg_temp.bench_id(2, n), pg_temp.bench_id(1, n), 'parent', false from generate_series(1, 100) n;
insert into public.conversations (id, org_id, student_id, kind, created_by)
select pg_temp.bench_id(3, n), '00000000-0000-4000-8100-000000000001', pg_temp.bench_id(2, n), 'family', pg_temp.bench_id(0, n)
  from generate_series(1, 100) n;
insert into public.conversation_members (conversation_id, user_id)
select pg_temp.bench_id(3, n), pg_temp.bench_id(k, n) from generate_series(1, 100) n, generate_series(0, 1) k;
-- The statistics a live database has: without them the planner guesses one student per
-- organization and reads a family's children through every student of the school.
analyze;
-- The moment each message's transaction commits, as its own notice: a deferred trigger runs
-- at commit, after the rest of send_message's work. Delivery is timed from here, as the
-- floor's round trip is timed from its own single-statement transaction. Dropped (run.sh)
-- before the throughput rounds, which it would only slow on both sides alike.
create schema bench;
create function bench.note_commit() returns trigger language plpgsql security definer set search_path = '' as $$
begin
    perform pg_notify('bench_commit', new.id::text || ' ' ||
        to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'));
    return null;
end $$;
create constraint trigger bench_commit after insert on public.messages
    deferrable initially deferred for each row execute function bench.note_commit();
