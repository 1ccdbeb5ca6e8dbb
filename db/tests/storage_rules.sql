-- Row rules of storage.objects, bucket by bucket and path by path, acting as people of two
-- organizations, a family member, an outsider and a signed-out visitor.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
select plan(52);

-- Birch district (teacher Tia, para Pat, district admin Dora, parent Fern, suspended teacher Sid)
-- and Cedar school (teacher Cal); Otto belongs nowhere.
insert into auth.users (id, email) values
  ('00000000-0000-0000-0000-0000000001a1', 'tia@birch.k12.us'),
  ('00000000-0000-0000-0000-0000000001a2', 'pat@birch.k12.us'),
  ('00000000-0000-0000-0000-0000000001a3', 'dora@birch.k12.us'),
  ('00000000-0000-0000-0000-0000000001a4', 'fern@home.example'),
  ('00000000-0000-0000-0000-0000000001a5', 'sid@birch.k12.us'),
  ('00000000-0000-0000-0000-0000000001b1', 'cal@cedar.k12.us'),
  ('00000000-0000-0000-0000-0000000001c1', 'otto@gmail.com');
insert into public.organizations (id, name, kind) values
  ('10000000-0000-0000-0000-0000000001a0', 'Birch District', 'district'),
  ('10000000-0000-0000-0000-0000000001b0', 'Cedar School', 'school');
insert into public.memberships (org_id, user_id, role, status) values
  ('10000000-0000-0000-0000-0000000001a0', '00000000-0000-0000-0000-0000000001a1', 'gen_ed_teacher', 'active'),
  ('10000000-0000-0000-0000-0000000001a0', '00000000-0000-0000-0000-0000000001a2', 'para', 'active'),
  ('10000000-0000-0000-0000-0000000001a0', '00000000-0000-0000-0000-0000000001a3', 'district_admin', 'active'),
  ('10000000-0000-0000-0000-0000000001a0', '00000000-0000-0000-0000-0000000001a4', 'guardian', 'active'),
  ('10000000-0000-0000-0000-0000000001a0', '00000000-0000-0000-0000-0000000001a5', 'case_manager', 'suspended'),
  ('10000000-0000-0000-0000-0000000001b0', '00000000-0000-0000-0000-0000000001b1', 'case_manager', 'active');
-- The classes the post-media folders name: Tia teaches Birch's (with Pat and the suspended Sid
-- beside her, so that their refusals come from their role and status), Cal teaches Cedar's.
insert into public.classes (id, org_id, name, school_year) values
  ('30000000-0000-0000-0000-000000000001', '10000000-0000-0000-0000-0000000001a0', 'Birch Room', '2026-2027'),
  ('30000000-0000-0000-0000-000000000002', '10000000-0000-0000-0000-0000000001b0', 'Cedar Room', '2026-2027');
insert into public.class_staff (class_id, user_id) values
  ('30000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-0000000001a1'),
  ('30000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-0000000001a2'),
  ('30000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-0000000001a5'),
  ('30000000-0000-0000-0000-000000000002', '00000000-0000-0000-0000-0000000001b1');
-- A bucket added later without rules of its own.
insert into storage.buckets (id, name) values ('scratch', 'scratch');

-- What an insert as `who` (null: signed out) at `aal` ends in: 'allowed', 'denied' or the error's
-- code. An allowed row is taken back at once, so every case starts from the same catalogue.
create function pg_temp.insert_outcome(who uuid, bucket text, object_name text, aal text default 'aal1',
                                       row_owner uuid default null) returns text
language plpgsql as $$
declare
    made uuid;
begin
    begin
        if who is null then perform pg_temp.as_anon(); else perform pg_temp.act_as(who, aal); end if;
        insert into storage.objects (bucket_id, name, owner)
        values (bucket, object_name, coalesce(row_owner, auth.uid())) returning id into made;
        raise exception using errcode = 'TSTOK';
    exception
        when sqlstate 'TSTOK' then return 'allowed';
        when insufficient_privilege then return 'denied';
        when others then return 'error ' || sqlstate;
    end;
end $$;

-- Whether `who` sees (or removes) the object: each call undoes itself the same way.
create function pg_temp.sees(who uuid, bucket text, object_name text) returns boolean
language plpgsql as $$
declare
    seen boolean;
begin
    begin
        if who is null then perform pg_temp.as_anon(); else perform pg_temp.act_as(who); end if;
        seen := exists (select 1 from storage.objects o where o.bucket_id = bucket and o.name = object_name);
        raise exception using errcode = 'TSTOK';
    exception
        when sqlstate 'TSTOK' then return seen;
        when insufficient_privilege then return false;
    end;
end $$;
create function pg_temp.removes(who uuid, bucket text, object_name text) returns boolean
language plpgsql as $$
declare
    gone integer;
begin
    begin
        if who is null then perform pg_temp.as_anon(); else perform pg_temp.act_as(who); end if;
        delete from storage.objects o where o.bucket_id = bucket and o.name = object_name;
        get diagnostics gone = row_count;
        raise exception using errcode = 'TSTOK';
    exception
        when sqlstate 'TSTOK' then return gone = 1;
        when insufficient_privilege then return false;
    end;
end $$;

create temp table people (who text primary key, id uuid);
insert into people values
  ('Tia (teacher, Birch)', '00000000-0000-0000-0000-0000000001a1'),
  ('Pat (para, Birch)', '00000000-0000-0000-0000-0000000001a2'),
  ('Dora (district admin, Birch)', '00000000-0000-0000-0000-0000000001a3'),
  ('Fern (parent, Birch)', '00000000-0000-0000-0000-0000000001a4'),
  ('Sid (suspended teacher, Birch)', '00000000-0000-0000-0000-0000000001a5'),
  ('Cal (teacher, Cedar)', '00000000-0000-0000-0000-0000000001b1'),
  ('Otto (no organization)', '00000000-0000-0000-0000-0000000001c1'),
  ('signed out', null);

-- ---------------------------------------------------------------- uploads, by bucket and path
-- Birch org ...1a0 with class ...001, Cedar org ...1b0 with class ...002; listing ids are any
-- uuid until listings exist.
create temp table insert_cases (n serial, who text, bucket text, object_name text, expected text);
insert into insert_cases (who, bucket, object_name, expected) values
  ('Tia (teacher, Birch)',   'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/p1.jpg', 'allowed'),
  ('Cal (teacher, Cedar)',   'post-media', '10000000-0000-0000-0000-0000000001b0/30000000-0000-0000-0000-000000000002/p2.jpg', 'allowed'),
  ('Cal (teacher, Cedar)',   'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/p3.jpg', 'denied'),
  ('Otto (no organization)', 'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/p4.jpg', 'denied'),
  ('Fern (parent, Birch)',   'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/p5.jpg', 'denied'),
  ('Pat (para, Birch)',      'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/p6.jpg', 'denied'),
  ('Dora (district admin, Birch)', 'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/p7.jpg', 'denied'),
  ('Sid (suspended teacher, Birch)', 'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/p8.jpg', 'denied'),
  ('signed out',             'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/p9.jpg', 'denied'),
  ('Tia (teacher, Birch)',   'post-media', 'not-a-uuid/30000000-0000-0000-0000-000000000001/p10.jpg', 'denied'),
  ('Tia (teacher, Birch)',   'post-media', '10000000-0000-0000-0000-0000000001a0/class-1/p11.jpg', 'denied'),
  ('Tia (teacher, Birch)',   'post-media', '10000000-0000-0000-0000-0000000001A0/30000000-0000-0000-0000-000000000001/p12.jpg', 'denied'),
  ('Tia (teacher, Birch)',   'post-media', '10000000-0000-0000-0000-0000000001a0/p13.jpg', 'denied'),
  ('Tia (teacher, Birch)',   'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/x/p14.jpg', 'denied'),
  ('Tia (teacher, Birch)',   'marketplace-covers', '00000000-0000-0000-0000-0000000001a1/40000000-0000-0000-0000-000000000001/cover.jpg', 'allowed'),
  ('Otto (no organization)', 'marketplace-covers', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/cover.jpg', 'allowed'),
  ('Cal (teacher, Cedar)',   'marketplace-covers', '00000000-0000-0000-0000-0000000001a1/40000000-0000-0000-0000-000000000001/cover2.jpg', 'denied'),
  ('Tia (teacher, Birch)',   'marketplace-covers', '00000000-0000-0000-0000-0000000001a1/listing-1/cover.jpg', 'denied'),
  ('Tia (teacher, Birch)',   'marketplace-covers', '00000000-0000-0000-0000-0000000001a1/cover.jpg', 'denied'),
  ('signed out',             'marketplace-covers', '00000000-0000-0000-0000-0000000001a1/40000000-0000-0000-0000-000000000001/c.jpg', 'denied'),
  ('Otto (no organization)', 'marketplace-files', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/unit.pdf', 'allowed'),
  ('Tia (teacher, Birch)',   'marketplace-files', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/unit.pdf', 'denied'),
  ('Otto (no organization)', 'marketplace-files', 'oops/40000000-0000-0000-0000-000000000002/unit.pdf', 'denied'),
  ('Tia (teacher, Birch)',   'scratch', '00000000-0000-0000-0000-0000000001a1/anything.jpg', 'denied'),
  ('Tia (teacher, Birch)',   'scratch', 'anything.jpg', 'denied'),
  ('signed out',             'scratch', 'anything.jpg', 'denied');
select is(pg_temp.insert_outcome(p.id, c.bucket, c.object_name), c.expected,
          format('%s uploads to %s/%s', c.who, c.bucket, c.object_name))
  from insert_cases c join people p using (who) order by c.n;

-- The same teacher once their organization asks staff for the second sign-in step.
update public.organizations set require_staff_mfa = true where id = '10000000-0000-0000-0000-0000000001b0';
select is(pg_temp.insert_outcome('00000000-0000-0000-0000-0000000001b1', 'post-media',
                                 '10000000-0000-0000-0000-0000000001b0/30000000-0000-0000-0000-000000000002/q1.jpg', a.aal),
          a.expected, format('a teacher of an organization that asks for two steps uploads at %s: %s', a.aal, a.expected))
  from (values ('aal1', 'denied'), ('aal2', 'allowed')) a (aal, expected);

select is(pg_temp.insert_outcome('00000000-0000-0000-0000-0000000001a1', 'marketplace-covers',
                                 '00000000-0000-0000-0000-0000000001a1/40000000-0000-0000-0000-000000000001/x.jpg',
                                 'aal1', '00000000-0000-0000-0000-0000000001c1'),
          'denied', 'nobody uploads in someone else''s name, even into their own folder');

-- ---------------------------------------------------------------- reads and removals
-- Objects as the server stores them after an upload (owner = uploader).
insert into storage.objects (bucket_id, name, owner) values
  ('post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/seen.jpg', '00000000-0000-0000-0000-0000000001a1'),
  ('marketplace-covers', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/c.jpg', '00000000-0000-0000-0000-0000000001c1'),
  ('marketplace-files', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/f.pdf', '00000000-0000-0000-0000-0000000001c1'),
  ('scratch', 'old.jpg', '00000000-0000-0000-0000-0000000001a1');

create temp table read_cases (n serial, who text, bucket text, object_name text, sees boolean, removes boolean);
insert into read_cases (who, bucket, object_name, sees, removes) values
  ('Tia (teacher, Birch)',   'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/seen.jpg', true, false),
  ('Dora (district admin, Birch)', 'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/seen.jpg', false, false),
  ('Cal (teacher, Cedar)',   'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/seen.jpg', false, false),
  ('signed out',             'post-media', '10000000-0000-0000-0000-0000000001a0/30000000-0000-0000-0000-000000000001/seen.jpg', false, false),
  ('Otto (no organization)', 'marketplace-covers', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/c.jpg', true, true),
  ('Tia (teacher, Birch)',   'marketplace-covers', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/c.jpg', true, false),
  ('signed out',             'marketplace-covers', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/c.jpg', true, false),
  ('Otto (no organization)', 'marketplace-files', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/f.pdf', true, true),
  ('Tia (teacher, Birch)',   'marketplace-files', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/f.pdf', false, false),
  ('signed out',             'marketplace-files', '00000000-0000-0000-0000-0000000001c1/40000000-0000-0000-0000-000000000002/f.pdf', false, false),
  ('Tia (teacher, Birch)',   'scratch', 'old.jpg', false, false);

select is(pg_temp.sees(p.id, c.bucket, c.object_name), c.sees,
          format('%s %s %s/%s', c.who, case when c.sees then 'sees' else 'does not see' end, c.bucket, c.object_name))
  from read_cases c join people p using (who) order by c.n;
select is(pg_temp.removes(p.id, c.bucket, c.object_name), c.removes,
          format('%s %s %s/%s', c.who, case when c.removes then 'removes' else 'cannot remove' end, c.bucket, c.object_name))
  from read_cases c join people p using (who) order by c.n;

-- The server's own work keeps full access to every bucket.
set local role service_role;
select lives_ok($$insert into storage.objects (bucket_id, name) values ('scratch', 'by-the-server.jpg')$$,
                'the service role adds objects to a bucket without rules');
reset role;

select * from finish();
rollback;
