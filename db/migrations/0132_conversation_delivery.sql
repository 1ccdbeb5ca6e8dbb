-- The server's work after a message is sent: its translations for the other members, and
-- e-mail to family members who have not read it in time. Reached by the server's jobs only
-- (service_role); nothing here is for the page.

-- Set by the unsubscribe link of those e-mails; null while they are wanted.
alter table public.profiles add column message_email_opt_out_at timestamptz;

-- When each person last got an e-mail about a conversation: at most one per delay window.
create table velmora.conversation_mail_sent (
    conversation_id uuid not null references public.conversations (id) on delete cascade,
    user_id         uuid not null references public.profiles (id) on delete cascade,
    message_id      uuid references public.messages (id) on delete set null,
    sent_at         timestamptz not null,
    primary key (conversation_id, user_id)
);
grant select, insert, update, delete on velmora.conversation_mail_sent to service_role;

-- ---------------------------------------------------------------- translations

-- The language a profile reads; a profile without one reads English.
create function private.reading_language(p_language text) returns text
language sql immutable set search_path = '' as $$
    select coalesce(nullif(btrim(p_language), ''), 'en')
$$;

-- What a message needs translated: the message itself and the automatic replies its sending
-- wrote (they follow it before any other message), each with its text (a protected one's from
-- sensitive_message_bodies) and the languages of the members who read it in another language
-- and have no translation yet. Removed messages need nothing.
create function velmora.message_translation_work(p_message uuid)
returns table (message_id uuid, protected boolean, source_language text, body text, targets text[])
language sql stable security definer set search_path = '' as $$
    with sent as (
        select m.* from public.messages m where m.id = p_message and not m.is_auto_reply
    ), items as (
        select m.* from sent m
        union all
        select x.* from sent m
          join public.messages x on x.conversation_id = m.conversation_id and x.is_auto_reply
                                and x.created_at > m.created_at
                                and x.created_at < m.created_at + interval '1 minute'
         where not exists (select 1 from public.messages y
                            where y.conversation_id = m.conversation_id and not y.is_auto_reply
                              and y.created_at > m.created_at and y.created_at < x.created_at)
    )
    select i.id, i.sensitivity <> 'normal', private.reading_language(i.source_language),
           case when i.sensitivity = 'normal' then i.body else b.body end,
           coalesce((select array_agg(distinct private.reading_language(p.preferred_language))
                       from public.conversation_members cm
                       join public.profiles p on p.id = cm.user_id
                      where cm.conversation_id = i.conversation_id
                        and cm.user_id is distinct from i.sender_id
                        and private.reading_language(p.preferred_language)
                            <> private.reading_language(i.source_language)
                        and not (coalesce(case when i.sensitivity = 'normal' then i.translations
                                               else b.translations end, '{}')
                                 ? private.reading_language(p.preferred_language))), '{}')
      from items i
      left join public.sensitive_message_bodies b on b.message_id = i.id
     where i.deleted_at is null
$$;

-- Merges translations ({language: text}) into a message: a protected message's go beside its
-- text in sensitive_message_bodies, never into the message row the feeds and lists carry.
create function velmora.store_message_translations(p_message uuid, p_translations jsonb)
returns void
language plpgsql security definer set search_path = '' as $$
declare
    protected boolean;
begin
    if p_translations is null or jsonb_typeof(p_translations) <> 'object' or p_translations = '{}' then
        return;
    end if;
    select m.sensitivity <> 'normal' into protected from public.messages m where m.id = p_message;
    if protected is null then
        return;  -- removed meanwhile
    elsif protected then
        update public.sensitive_message_bodies
           set translations = coalesce(translations, '{}') || p_translations
         where message_id = p_message;
    else
        update public.messages
           set translations = coalesce(translations, '{}') || p_translations
         where id = p_message and deleted_at is null;
    end if;
end
$$;

-- ---------------------------------------------------------------- e-mail to away families

-- The family members of a conversation who should hear of a message by e-mail now: active
-- guardians still linked, unrestricted, to its (live) student, who have not read it, have not
-- turned these e-mails off and have an address. `quiet` says whether they are in quiet hours
-- (urgent messages ignore them); the caller waits for those. `in_window` says whether they
-- got an e-mail about this conversation within `p_window`; `untranslated` that the text is
-- the original in another language than theirs. Nothing for an automatic reply, a removed
-- message or one the person sent.
create function velmora.away_family_recipients(p_message uuid, p_window interval)
returns table (user_id uuid, email text, language text, text_for_them text, sensitivity text,
               sender_name text, conversation_id uuid, quiet boolean, in_window boolean,
               source_language text, untranslated boolean)
language sql stable security definer set search_path = '' as $$
    select p.id, u.email::text, private.reading_language(p.preferred_language),
           case when m.sensitivity = 'normal'
                then coalesce(case when private.reading_language(p.preferred_language)
                                        = private.reading_language(m.source_language)
                                   then m.body
                                   else m.translations ->> private.reading_language(p.preferred_language)
                              end, m.body)
           end,
           m.sensitivity, coalesce(nullif(btrim(sp.full_name), ''), o.name), c.id,
           not m.urgent and private.is_quiet_at(p.quiet_hours, now()),
           coalesce(s.sent_at > now() - p_window, false),
           private.reading_language(m.source_language),
           -- Their language differs and no translation into it is stored (yet).
           m.sensitivity = 'normal'
             and private.reading_language(p.preferred_language) <> private.reading_language(m.source_language)
             and (m.translations ->> private.reading_language(p.preferred_language)) is null
      from public.messages m
      join public.conversations c on c.id = m.conversation_id
      join public.organizations o on o.id = c.org_id
      join public.students st on st.id = c.student_id and st.archived_at is null
      join public.conversation_members cm on cm.conversation_id = c.id
      join public.profiles p on p.id = cm.user_id
      join auth.users u on u.id = p.id
      join public.memberships ms on ms.org_id = c.org_id and ms.user_id = p.id
                                and ms.status = 'active' and ms.role = 'guardian'
      join public.student_guardians g on g.student_id = st.id and g.user_id = p.id
                                     and not g.access_restricted
      left join public.profiles sp on sp.id = m.sender_id
      left join velmora.conversation_mail_sent s on s.conversation_id = c.id and s.user_id = p.id
     where m.id = p_message
       and not m.is_auto_reply and m.deleted_at is null
       and cm.user_id is distinct from m.sender_id
       and (cm.last_read_at is null or cm.last_read_at < m.created_at)
       and p.message_email_opt_out_at is null
       and coalesce(u.email, '') <> ''
$$;

-- Takes this window's e-mail for a person and a conversation: true when none went out within
-- `p_window`. Called in the transaction that sends it, so a mail that fails to go out
-- gives the window back with the rollback.
create function velmora.claim_conversation_mail(p_conversation uuid, p_user uuid, p_message uuid,
                                                p_window interval)
returns boolean
language plpgsql security definer set search_path = '' as $$
declare
    taken boolean;
begin
    insert into velmora.conversation_mail_sent as s (conversation_id, user_id, message_id, sent_at)
    values (p_conversation, p_user, p_message, now())
    on conflict (conversation_id, user_id) do update
        set message_id = excluded.message_id, sent_at = excluded.sent_at
        where s.sent_at <= now() - p_window
    returning true into taken;
    return coalesce(taken, false);
end
$$;

-- The unsubscribe link: records the choice once (its time stays that of the first click).
create function velmora.stop_message_email(p_user uuid) returns boolean
language sql security definer set search_path = '' as $$
    update public.profiles set message_email_opt_out_at = coalesce(message_email_opt_out_at, now())
     where id = p_user
    returning true
$$;

-- The reader's language for a page answered without a session.
create function velmora.profile_language(p_user uuid) returns text
language sql stable security definer set search_path = '' as $$
    select private.reading_language(p.preferred_language) from public.profiles p where p.id = p_user
$$;

revoke all on function velmora.message_translation_work(uuid),
                       velmora.store_message_translations(uuid, jsonb),
                       velmora.away_family_recipients(uuid, interval),
                       velmora.claim_conversation_mail(uuid, uuid, uuid, interval),
                       velmora.stop_message_email(uuid),
                       velmora.profile_language(uuid) from public;
grant execute on function velmora.message_translation_work(uuid),
                          velmora.store_message_translations(uuid, jsonb),
                          velmora.away_family_recipients(uuid, interval),
                          velmora.claim_conversation_mail(uuid, uuid, uuid, interval),
                          velmora.stop_message_email(uuid),
                          velmora.profile_language(uuid) to service_role;
revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
