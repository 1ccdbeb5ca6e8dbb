-- Conversations in what administration does for every feature: the retention job clears the
-- text of old messages (protected text included), and a person's data download holds the
-- messages they sent.

-- ---------------------------------------------------------------- retention

-- "Keep message text for": past the organization's setting a message keeps its place in the
-- conversation (the record that something was said, and when) but loses its text and
-- translations, and shows as removed.
insert into private.retention_rules (table_name, setting, age_column, action, blank_columns, done_column)
values ('public.messages', 'message_retention_days', 'created_at', 'blank', array['body', 'translations'], 'deleted_at');

-- A removed message's protected text goes with it, whoever removed it.
create function private.messages_drop_protected_text() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    delete from public.sensitive_message_bodies where message_id = new.id;
    return null;
end
$$;
create trigger messages_drop_protected_text after update of deleted_at on public.messages
    for each row when (old.deleted_at is null and new.deleted_at is not null)
    execute function private.messages_drop_protected_text();

-- ---------------------------------------------------------------- download of one's data

-- The document stays what administration makes it, with the messages the person sent added:
-- their own words, protected ones included (they wrote them); never what others wrote.
alter function public.export_my_data() rename to export_account_data;
alter function public.export_account_data() set schema private;

create function public.export_my_data()
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
begin
    return private.export_account_data() || jsonb_build_object(
        'messages_sent', coalesce((select jsonb_agg(jsonb_build_object(
                                       'conversation_id', m.conversation_id,
                                       'sent_at', m.created_at,
                                       'text', case when m.sensitivity = 'normal' then m.body else b.body end,
                                       'protected', m.sensitivity <> 'normal',
                                       'sensitivity', m.sensitivity,
                                       'urgent', m.urgent,
                                       'automatic_reply', m.is_auto_reply,
                                       'removed_at', m.deleted_at)
                                       order by m.created_at)
                                     from public.messages m
                                     left join public.sensitive_message_bodies b on b.message_id = m.id
                                    where m.sender_id = uid), '[]'));
end
$$;

revoke all on function private.export_account_data() from public, anon, authenticated;
revoke all on function public.export_my_data() from public, anon;
grant execute on function public.export_my_data() to authenticated;
