-- Conversations under what administration does: retention clears old message text, protected
-- text included, and leaves newer messages alone; a person's data download holds the messages
-- they sent, their protected words included, and nothing anyone else wrote.
begin;
set client_min_messages = warning;
create extension if not exists pgtap;
\ir act_as.psql
\ir fixtures/two_orgs.psql
\ir fixtures/roster.psql
select plan(7);

insert into public.conversations (id, org_id, student_id, created_by)
values (pg_temp.id('talk'), pg_temp.id('maple'), pg_temp.id('ava'), pg_temp.id('cal'));
insert into public.conversation_members (conversation_id, user_id)
values (pg_temp.id('talk'), pg_temp.id('cal')), (pg_temp.id('talk'), pg_temp.id('pia'));
insert into public.messages (id, conversation_id, org_id, sender_id, body, sensitivity, translations, created_at)
values (pg_temp.id('old_note'), pg_temp.id('talk'), pg_temp.id('maple'), pg_temp.id('cal'), 'Old note', 'normal',
        '{"es": "Nota vieja"}', now() - interval '400 days'),
       (pg_temp.id('old_iep'), pg_temp.id('talk'), pg_temp.id('maple'), pg_temp.id('cal'), '', 'iep', null,
        now() - interval '400 days'),
       (pg_temp.id('new_iep'), pg_temp.id('talk'), pg_temp.id('maple'), pg_temp.id('cal'), '', 'iep', null,
        now() - interval '2 days'),
       (pg_temp.id('pia_says'), pg_temp.id('talk'), pg_temp.id('maple'), pg_temp.id('pia'), 'Thanks!', 'normal', null,
        now() - interval '1 day');
insert into public.sensitive_message_bodies (message_id, body)
values (pg_temp.id('old_iep'), 'Old IEP words'), (pg_temp.id('new_iep'), 'New IEP plan');
update public.organizations set message_retention_days = 365 where id = pg_temp.id('maple');

select is((private.apply_retention(pg_temp.id('maple')) -> 'public.messages' ->> 'rows')::int, 2,
          'retention clears the two messages older than a year');
select results_eq($$select id, body, translations, deleted_at is not null from public.messages order by id$$,
                  $$select * from (values (pg_temp.id('old_iep'), ''::text, null::jsonb, true), (pg_temp.id('old_note'), '', null, true),
                                          (pg_temp.id('new_iep'), '', null, false), (pg_temp.id('pia_says'), 'Thanks!', null, false)) v
                     order by 1$$,
                  'old messages keep their place without text or translations; newer ones are untouched');
select results_eq($$select message_id from public.sensitive_message_bodies$$, $$values (pg_temp.id('new_iep'))$$,
                  'the protected text of a cleared message is gone, a newer one''s stays');
select is((private.apply_retention(pg_temp.id('maple')) -> 'public.messages'), null, 'a second run clears nothing more');

select pg_temp.become('cal');
create temp table cal_export as select export_my_data() as doc;
select pg_temp.become('pia');
create temp table pia_export as select export_my_data() as doc;
select pg_temp.as_superuser();
select is((select jsonb_array_length(doc -> 'messages_sent') from cal_export), 3,
          'the teacher''s download holds the three messages he sent');
select ok((select (doc -> 'messages_sent')::text like '%New IEP plan%' and doc ? 'profile' and doc ? 'memberships'
             from cal_export),
          'his own protected words included, beside everything administration puts in the document');
select ok((select (doc -> 'messages_sent')::text like '%Thanks!%' and (doc)::text not like '%IEP plan%'
             and jsonb_array_length(doc -> 'messages_sent') = 1 from pia_export),
          'the parent''s download holds her message and nothing the teacher wrote');

select * from finish();
rollback;
