-- Conversations and messages: who starts, reads and sends, protected text kept apart and
-- every opening recorded, marking read, and the after-hours reply, acting as people of two
-- organizations.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(79);

-- Names for what the calls make, shared with the people the tests act as.
create temp table made (name text primary key, id uuid not null);
grant all on made to authenticated;
create function pg_temp.made(p_name text) returns uuid language sql as $$
    select id from made where name = p_name
$$;
create function pg_temp.keep(p_name text, p_id uuid) returns uuid language sql as $$
    insert into made values (p_name, p_id) returning id
$$;

-- ---------------------------------------------------------------- start_conversation

select pg_temp.become('cal');
select lives_ok(format($$select pg_temp.keep('ava_family', start_conversation(%L, array[%L, %L]::uuid[], %L))$$,
                       pg_temp.id('maple'), pg_temp.id('pia'), pg_temp.id('sid'), pg_temp.id('ava')),
                'a case manager starts a conversation with a family member and a colleague on the team');
select pg_temp.become('pia');
select lives_ok(format($$select pg_temp.keep('ava_pia', start_conversation(%L, array[%L]::uuid[], %L))$$,
                       pg_temp.id('maple'), pg_temp.id('cal'), pg_temp.id('ava')),
                'a parent starts one with their child''s case manager');
select pg_temp.become('cal');
select lives_ok(format($$select pg_temp.keep('ava_staff', start_conversation(%L, array[%L, %L]::uuid[], %L, 'Ava''s team'))$$,
                       pg_temp.id('maple'), pg_temp.id('tom'), pg_temp.id('cal'), pg_temp.id('ava')),
                'a staff-only conversation, the caller named among the members');
select pg_temp.as_superuser();
select results_eq($$select kind, title, (select count(*) from public.conversation_members m where m.conversation_id = c.id)
                      from public.conversations c where c.id = pg_temp.made('ava_staff')$$,
                  $$values ('staff'::text, 'Ava''s team'::text, 2::bigint)$$,
                  'without a family member it is a staff conversation; the caller is a member once');
select is((select kind from public.conversations where id = pg_temp.made('ava_family')), 'family',
          'with a family member it is a family conversation');

create temp table before_refusals as
    select (select count(*) from public.conversations) as conversations,
           (select count(*) from public.conversation_members) as members;
select throws_ok(format('select start_conversation(%L, %L::uuid[], %L)', pg_temp.id(c.org), c.members, pg_temp.id(c.student)),
                 c.code, c.message, c.why)
  from (values
    ('cal', 'maple', array[pg_temp.id('rae')], 'ava', 'P0001',
     'Everyone in the conversation must be this student’s family or on their team.', 'a restricted family member cannot be added'),
    ('cal', 'maple', array[pg_temp.id('otto')], 'ava', 'P0001',
     'Everyone in the conversation must be this student’s family or on their team.', 'nor a parent of another organization'),
    ('cal', 'maple', array[pg_temp.id('gil')], 'ava', 'P0001',
     'Everyone in the conversation must be this student’s family or on their team.', 'nor another child''s parent'),
    ('cal', 'maple', array[]::uuid[], 'ava', 'P0001',
     'Choose at least one person for the conversation.', 'an empty list'),
    ('cal', 'maple', array[pg_temp.id('cal')], 'ava', 'P0001',
     'Choose at least one person for the conversation.', 'only the caller'),
    ('cal', 'maple', array[pg_temp.id('pia')], 'owen', 'P0001',
     'Choose a student of this organization.', 'a student of another organization'),
    ('cal', 'maple', array[pg_temp.id('cora')], 'cole', '42501',
     'You can start a conversation only about a student you work with or your own child.', 'a student the caller does not work with'),
    ('gil', 'maple', array[pg_temp.id('cal')], 'ava', '42501',
     'You can start a conversation only about a student you work with or your own child.', 'a parent about someone else''s child'),
    ('rae', 'maple', array[pg_temp.id('cal')], 'ava', '42501',
     'You can start a conversation only about a student you work with or your own child.', 'a restricted parent'),
    ('olu', 'maple', array[pg_temp.id('pia')], 'ava', '42501',
     'You can start conversations only in an organization you belong to.', 'someone of another organization')
  ) as c(who, org, members, student, code, message, why)
 cross join lateral (select pg_temp.become(c.who)) as acting;
select pg_temp.as_superuser();
select results_eq($$select (select count(*) from public.conversations), (select count(*) from public.conversation_members)$$,
                  $$select conversations, members from before_refusals$$, 'the refusals wrote nothing');

-- ---------------------------------------------------------------- send_message

select pg_temp.become('cal');
select lives_ok($$select pg_temp.keep('hello', (send_message(pg_temp.made('ava_family'), '  Ava read two books today!  ')).id)$$,
                'a member sends a message');
select lives_ok($$select pg_temp.keep('iep', (send_message(pg_temp.made('ava_family'), 'New reading goal: 90 wpm.', 'iep', true)).id)$$,
                'a case manager sends a protected, urgent message');
select pg_temp.as_superuser();
select results_eq($$select body, sensitivity, urgent, sender_id, source_language, org_id from public.messages
                     where id in (pg_temp.made('hello'), pg_temp.made('iep')) order by created_at$$,
                  $$values ('Ava read two books today!'::text, 'normal'::text, false, pg_temp.id('cal'), 'en'::text, pg_temp.id('maple')),
                           (''::text, 'iep'::text, true, pg_temp.id('cal'), 'en'::text, pg_temp.id('maple'))$$,
                  'the text is trimmed; a protected message''s row carries no text');
select is((select body from public.sensitive_message_bodies where message_id = pg_temp.made('iep')),
          'New reading goal: 90 wpm.', 'the protected text is kept apart');
select results_eq($$select action, entity_type, entity_id, actor_id from public.audit_log$$,
                  $$values ('create'::text, 'sensitive_message'::text, pg_temp.made('iep'), pg_temp.id('cal'))$$,
                  'sending a protected message is recorded, a normal one is not');
select results_eq($$select last_message_id, last_message_at = (select created_at from public.messages where id = pg_temp.made('iep'))
                      from public.conversations where id = pg_temp.made('ava_family')$$,
                  $$values (pg_temp.made('iep'), true)$$, 'the conversation points at its newest message');
select isnt((select last_read_at from public.conversation_members
              where conversation_id = pg_temp.made('ava_family') and user_id = pg_temp.id('cal')), null,
            'the sender has read their own conversation');
select throws_ok('insert into public.messages (conversation_id, org_id, sensitivity, body) values (' ||
                 quote_literal(pg_temp.made('ava_family')) || ', ' || quote_literal(pg_temp.id('maple')) || ', ''iep'', ''secret'')',
                 '23514', null, 'even the owner cannot put protected text into a message row');

create temp table messages_before as select count(*) as n from public.messages;
select throws_ok(format('select send_message(%L, %L, %L)', pg_temp.made(c.conv), c.body, c.sensitivity), c.code, c.message, c.why)
  from (values
    ('cal', 'ava_family', '   ', 'normal', 'P0001', 'Write a message first.', 'a body of spaces'),
    ('cal', 'ava_family', E'\n\t', 'normal', 'P0001', 'Write a message first.', 'a body of line breaks and tabs'),
    ('cal', 'ava_family', repeat('a', 8001), 'normal', 'P0001', 'Keep a message to 8,000 characters or fewer.', 'a body over 8,000 characters'),
    ('cal', 'ava_family', 'hi', 'secret', 'P0001', 'A message is normal, an IEP message or a medical message.', 'an unknown sensitivity'),
    ('tom', 'ava_staff', 'hi', 'medical', '42501', 'Your role can’t send protected IEP or medical messages.', 'a general education teacher sending a protected message'),
    ('gil', 'ava_family', 'hi', 'normal', '42501', 'You can’t send messages in this conversation.', 'someone who is not a member'),
    ('olu', 'ava_family', 'hi', 'normal', '42501', 'You can’t send messages in this conversation.', 'someone of another organization')
  ) as c(who, conv, body, sensitivity, code, message, why)
 cross join lateral (select pg_temp.become(c.who)) as acting;
select pg_temp.as_superuser();
select is((select count(*) from public.messages), (select n from messages_before), 'the refused sends wrote nothing');
select pg_temp.become('cal');
select lives_ok($$select send_message(pg_temp.made('ava_family'), repeat('a', 8000) || '   ')$$,
                'a message of exactly 8,000 characters after trimming is sent');
select lives_ok($$select send_message(pg_temp.made('ava_family'), '<script>alert(1)</script>')$$,
                'markup is stored as the text it is');
select pg_temp.as_superuser();
select is((select body from public.messages where conversation_id = pg_temp.made('ava_family') order by created_at desc limit 1),
          '<script>alert(1)</script>', 'and read back unchanged, for the page to show as text');

-- ---------------------------------------------------------------- who reads

create function pg_temp.seen_by(p_who text) returns text language plpgsql as $$
declare
    v text;
begin
    perform pg_temp.become(p_who);
    select concat_ws('/',
        (select string_agg(m.name, ',' order by m.name) from made m join public.conversations c on c.id = m.id),
        (select count(*) from public.messages),
        (select count(*) from public.conversation_members)) into v;
    perform pg_temp.as_superuser();
    return v;
end $$;
select is(pg_temp.seen_by(c.who), c.seen, c.why)
  from (values
    ('cal', 'ava_family,ava_pia,ava_staff/4/7', 'the case manager reads the three conversations he is in'),
    ('pia', 'ava_family,ava_pia/4/5', 'the parent reads the two she is in, not the staff one'),
    ('tom', 'ava_staff/0/2', 'a teacher reads only the staff conversation he was added to'),
    ('sid', 'ava_family/4/3', 'the colleague added to the family conversation reads it'),
    ('cora', '0/0', 'a coordinator who is not a member reads nothing'),
    ('gil', '0/0', 'another family reads nothing'),
    ('rae', '0/0', 'the restricted father reads nothing'),
    ('ada', '0/0', 'an administrator reads nothing'),
    ('oona', '0/0', 'another organization reads nothing')
  ) as c(who, seen, why);

-- A member who is restricted, paused, or whose child leaves the roster reads nothing more.
select pg_temp.as_superuser();
update public.student_guardians set access_restricted = true where user_id = pg_temp.id('pia') and student_id = pg_temp.id('ava');
select is(pg_temp.seen_by('pia'), '0/0', 'a parent restricted after joining reads nothing of the conversation');
update public.student_guardians set access_restricted = false where user_id = pg_temp.id('pia') and student_id = pg_temp.id('ava');
update public.students set archived_at = now() where id = pg_temp.id('ava');
select is(pg_temp.seen_by('pia'), '0/0', 'nor while the child is off the roster');
select is(pg_temp.seen_by('cal'), 'ava_family,ava_pia,ava_staff/4/7', 'staff keep the conversation of a removed student');
update public.students set archived_at = null where id = pg_temp.id('ava');
update public.memberships set status = 'suspended' where user_id = pg_temp.id('sid');
select is(pg_temp.seen_by('sid'), '0/0', 'a paused member reads nothing');
update public.memberships set status = 'active' where user_id = pg_temp.id('sid');

select pg_temp.become('pia');
select throws_ok('select body from public.sensitive_message_bodies', '42501', null,
                 'nobody reads protected text from its table');
select is((select count(*)::int from public.profiles where id = pg_temp.id('sid')), 1,
          'members see the names of the people in their conversations');
select pg_temp.as_superuser();

-- ---------------------------------------------------------------- get_sensitive_message

select pg_temp.become('pia');
select results_eq($$select body from get_sensitive_message(pg_temp.made('iep'))$$,
                  $$values ('New reading goal: 90 wpm.'::text)$$, 'the family opens the protected message');
select pg_temp.become('cal');
select results_eq($$select body from get_sensitive_message(pg_temp.made('iep'))$$,
                  $$values ('New reading goal: 90 wpm.'::text)$$, 'so does its sender');
select pg_temp.become('sid');
select throws_ok($$select * from get_sensitive_message(pg_temp.made('iep'))$$, '42501',
                 'Only the family and staff with full access to this student can open protected messages.',
                 'a member without full access to the student cannot');
select pg_temp.become('gil');
select throws_ok($$select * from get_sensitive_message(pg_temp.made('iep'))$$, '42501',
                 'This message isn’t available to you.', 'nor someone outside the conversation');
select pg_temp.become('pia');
select throws_ok($$select * from get_sensitive_message(pg_temp.made('hello'))$$, 'P0001',
                 'This message isn’t protected.', 'a normal message is not opened this way');
select pg_temp.as_superuser();
select results_eq($$select actor_id from public.audit_log where action = 'read' and entity_type = 'sensitive_message'
                     and entity_id = pg_temp.made('iep') order by created_at, actor_id$$,
                  $$select unnest(array[pg_temp.id('pia'), pg_temp.id('cal')]) order by 1$$,
                  'each opening is recorded with who opened it');

-- ---------------------------------------------------------------- mark_conversation_read

update public.conversation_members set last_read_at = null where user_id = pg_temp.id('pia');
select pg_temp.become('pia');
select lives_ok($$select mark_conversation_read(pg_temp.made('ava_family'))$$, 'a member marks a conversation read');
select pg_temp.become('gil');
select lives_ok($$select mark_conversation_read(pg_temp.made('ava_family'))$$, 'a stranger''s call is silent');
select pg_temp.as_superuser();
select results_eq($$select user_id from public.conversation_members
                     where conversation_id = pg_temp.made('ava_family') and last_read_at is not null order by user_id$$,
                  $$select unnest(array[pg_temp.id('cal'), pg_temp.id('pia')]) order by 1$$,
                  'only the member''s own read time moved');

-- ---------------------------------------------------------------- the after-hours reply

-- Cal is quiet all week; Sid has quiet hours switched off.
update public.profiles set quiet_hours = '{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago",
                                           "quietDays": [0,1,2,3,4,5,6], "autoReply": "Back on Monday!"}'
 where id = pg_temp.id('cal');
update public.profiles set quiet_hours = '{"enabled": false, "quietDays": [0,1,2,3,4,5,6]}' where id = pg_temp.id('sid');
create temp table cal_read as select last_read_at from public.conversation_members
 where conversation_id = pg_temp.made('ava_family') and user_id = pg_temp.id('cal');
select pg_temp.become('pia');
select lives_ok($$select pg_temp.keep('from_pia', (send_message(pg_temp.made('ava_family'), 'Is the field trip on Friday?')).id)$$,
                'a parent writes during the case manager''s quiet hours');
select pg_temp.as_superuser();
select results_eq($$select sender_id, body, is_auto_reply from public.messages
                     where conversation_id = pg_temp.made('ava_family') and is_auto_reply$$,
                  $$values (pg_temp.id('cal'), 'Back on Monday!'::text, true)$$,
                  'one automatic reply, in the quiet member''s name and words; none from the member without quiet hours');
select is((select last_read_at from public.conversation_members
            where conversation_id = pg_temp.made('ava_family') and user_id = pg_temp.id('cal')),
          (select last_read_at from cal_read), 'the automatic reply leaves the staff member''s read time alone');
select is((select last_message_id from public.conversations where id = pg_temp.made('ava_family')),
          pg_temp.made('from_pia'), 'and the family''s message stays the one the staff member''s list shows');
select pg_temp.become('pia');
select lives_ok($$select send_message(pg_temp.made('ava_family'), 'Also, can she bring a snack?')$$, 'the parent writes again');
select pg_temp.as_superuser();
select is((select count(*)::int from public.messages where conversation_id = pg_temp.made('ava_family') and is_auto_reply), 1,
          'within the same quiet stretch there is no second reply');
update public.profiles set quiet_hours = quiet_hours - 'autoReply' where id = pg_temp.id('cal');
select pg_temp.become('pia');
select lives_ok($$select send_message(pg_temp.made('ava_pia'), 'Thank you!')$$, 'a message in another conversation');
select pg_temp.as_superuser();
select is((select body from public.messages where conversation_id = pg_temp.made('ava_pia') and is_auto_reply),
          private.default_auto_reply(), 'each conversation gets its reply; without words of their own, the default reply');

-- When quiet hours hold, and whether they held without a break (a break opens a new stretch).
select is(private.is_quiet_at(c.settings::jsonb, c.at::timestamptz), c.quiet, c.why)
  from (values
    ('{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago", "quietDays": [0,6]}',
     '2026-12-16 17:00 America/Chicago', true, 'a Wednesday evening'),
    ('{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago", "quietDays": [0,6]}',
     '2026-12-16 07:00 America/Chicago', true, 'a Wednesday before the end time'),
    ('{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago", "quietDays": [0,6]}',
     '2026-12-16 12:00 America/Chicago', false, 'a Wednesday noon'),
    ('{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago", "quietDays": [0,6]}',
     '2026-12-19 12:00 America/Chicago', true, 'a Saturday noon'),
    ('{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago", "quietDays": []}',
     '2026-12-19 12:00 America/Chicago', false, 'a Saturday noon without quiet days'),
    ('{"enabled": false, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago", "quietDays": [0,6]}',
     '2026-12-19 12:00 America/Chicago', false, 'switched off'),
    ('{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "Mars/Olympus", "quietDays": [0,6]}',
     '2026-12-19 12:00 UTC', false, 'an unknown zone counts as no quiet hours')
  ) as c(settings, at, quiet, why);
select is(private.quiet_throughout(c.settings::jsonb, c.since::timestamptz, c.until::timestamptz), c.held, c.why)
  from (values
    ('{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago", "quietDays": [0,6]}',
     '2026-12-16 17:00 America/Chicago', '2026-12-17 06:00 America/Chicago', true, 'one night'),
    ('{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago", "quietDays": [0,6]}',
     '2026-12-16 17:00 America/Chicago', '2026-12-17 17:00 America/Chicago', false, 'across a school day'),
    ('{"enabled": true, "start": "16:00", "end": "07:30", "timeZone": "America/Chicago", "quietDays": [0,6]}',
     '2026-12-18 17:00 America/Chicago', '2026-12-21 07:00 America/Chicago', true, 'Friday evening to Monday morning')
  ) as c(settings, since, until, held, why);

-- ---------------------------------------------------------------- feeds and deleted accounts

select ok(exists (select 1 from velmora.published_tables where relation = 'public.messages'::regclass
                  and filter_columns @> array['conversation_id', 'org_id']),
          'message changes are published for the conversation and organization feeds');
delete from auth.users where id = pg_temp.id('cal');
select results_eq($$select count(*)::int, count(sender_id)::int from public.messages where id in (pg_temp.made('hello'), pg_temp.made('iep'))$$,
                  $$values (2, 0)$$, 'a deleted account''s messages stay, without the name');

select * from finish();
rollback;
