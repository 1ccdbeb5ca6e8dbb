-- The conversations' procedures: starting one about a student, sending (protected text
-- kept apart, the after-hours reply of staff in their quiet hours), marking read, and
-- opening a protected message (every opening recorded). Each checks its caller itself and
-- refuses in words (P0001) before anything is written.

-- The reply sent for staff who set quiet hours without a reply of their own.
create function private.default_auto_reply() returns text
language sql immutable set search_path = '' as $$
    select 'Thanks for your message! I''m outside my school hours right now and will reply during the school day. If this is an emergency, please call the school office.'::text
$$;

-- ---------------------------------------------------------------- start_conversation

-- The caller and the chosen people, about one student. The caller is staff who can see the
-- student, or an unrestricted family member of them; everyone chosen is an unrestricted
-- family member or on the student's team, active in the organization. Always a new
-- conversation: an earlier one about the same student may have other people in it.
create function public.start_conversation(p_org uuid, p_member_ids uuid[], p_student uuid,
                                          p_title text default null)
returns uuid
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    me public.memberships%rowtype;
    others uuid[];
    title text := private.require_label(p_title, 'conversation title', 120, false);
    stranger uuid;
    has_family boolean;
    new_id uuid;
begin
    select * into me from private.caller_membership(p_org);
    if me.id is null then
        raise exception 'You can start conversations only in an organization you belong to.' using errcode = '42501';
    end if;
    if p_student is null or private.student_org(p_student) is distinct from p_org then
        raise exception 'Choose a student of this organization.';
    end if;
    if (me.role = 'guardian' and not private.is_guardian_of(p_student))
       or (me.role <> 'guardian' and private.staff_role_for(p_student) is null) then
        raise exception 'You can start a conversation only about a student you work with or your own child.'
            using errcode = '42501';
    end if;

    select coalesce(array_agg(distinct x), '{}') into others
      from unnest(coalesce(p_member_ids, '{}')) as x where x is not null and x <> uid;
    if cardinality(others) = 0 then
        raise exception 'Choose at least one person for the conversation.';
    end if;
    if cardinality(others) > 50 then
        raise exception 'A conversation can have at most 50 people.';
    end if;

    -- Everyone chosen must be someone the student's page offers.
    select x into stranger from unnest(others) as x
     where not exists (select 1 from public.student_guardians g
                         join public.memberships m on m.org_id = g.org_id and m.user_id = g.user_id
                                                  and m.status = 'active' and m.role = 'guardian'
                        where g.student_id = p_student and g.user_id = x and not g.access_restricted)
       and not exists (select 1 from public.student_team t
                         join public.memberships m on m.org_id = t.org_id and m.user_id = t.user_id
                                                  and m.status = 'active' and m.role <> 'guardian'
                        where t.student_id = p_student and t.user_id = x)
     limit 1;
    if stranger is not null then
        raise exception 'Everyone in the conversation must be this student’s family or on their team.';
    end if;

    has_family := me.role = 'guardian'
        or exists (select 1 from public.student_guardians g
                    where g.student_id = p_student and g.user_id = any (others));

    insert into public.conversations (org_id, student_id, title, kind, created_by)
    values (p_org, p_student, title, case when has_family then 'family' else 'staff' end, uid)
    returning id into new_id;
    insert into public.conversation_members (conversation_id, user_id)
    select new_id, x from unnest(others || uid) as x;
    return new_id;
end
$$;

-- ---------------------------------------------------------------- send_message

-- Staff of the conversation who are in their quiet hours reply once in each quiet stretch
-- to a family member's message. The reply is sent in their name and marked automatic: it
-- raises no notification, and it neither marks the conversation read for them nor becomes
-- the message their list shows (the family's message stays unread for them).
create function private.send_auto_replies(p_conversation uuid, p_org uuid, p_family_sender uuid)
returns void
language plpgsql security definer set search_path = '' as $$
declare
    staff record;
    last_reply timestamptz;
begin
    for staff in
        select p.id, p.quiet_hours, p.preferred_language
          from public.conversation_members cm
          join public.memberships m on m.org_id = p_org and m.user_id = cm.user_id
                                   and m.status = 'active' and m.role <> 'guardian'
          join public.profiles p on p.id = cm.user_id
         where cm.conversation_id = p_conversation and cm.user_id <> p_family_sender
           and private.is_quiet_at(p.quiet_hours, now())
    loop
        select max(x.created_at) into last_reply from public.messages x
         where x.conversation_id = p_conversation and x.sender_id = staff.id and x.is_auto_reply;
        if last_reply is not null and private.quiet_throughout(staff.quiet_hours, last_reply, now()) then
            continue;
        end if;
        insert into public.messages (conversation_id, org_id, sender_id, body, source_language, is_auto_reply)
        values (p_conversation, p_org, staff.id,
                left(coalesce(nullif(btrim(staff.quiet_hours ->> 'autoReply'), ''), private.default_auto_reply()), 8000),
                coalesce(staff.preferred_language, 'en'), true);
    end loop;
end
$$;

create function public.send_message(p_conversation uuid, p_body text, p_sensitivity text default 'normal',
                                    p_urgent boolean default false)
returns public.messages
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    conv public.conversations%rowtype;
    role text;
    body text := btrim(coalesce(p_body, ''), E' \t\r\n');
    sensitivity text := coalesce(p_sensitivity, 'normal');
    protected boolean;
    msg public.messages%rowtype;
begin
    if p_conversation is null or not private.in_conversation(p_conversation) then
        raise exception 'You can’t send messages in this conversation.' using errcode = '42501';
    end if;
    select * into conv from public.conversations where id = p_conversation for update;
    role := private.active_role(conv.org_id);
    if body = '' then
        raise exception 'Write a message first.';
    end if;
    if char_length(body) > 8000 then
        raise exception 'Keep a message to 8,000 characters or fewer.';
    end if;
    if sensitivity not in ('normal', 'iep', 'medical') then
        raise exception 'A message is normal, an IEP message or a medical message.';
    end if;
    protected := sensitivity <> 'normal';
    if protected and not private.may_send_protected(role) then
        raise exception 'Your role can’t send protected IEP or medical messages.' using errcode = '42501';
    end if;

    insert into public.messages (conversation_id, org_id, sender_id, body, sensitivity, urgent, source_language)
    values (conv.id, conv.org_id, uid, case when protected then '' else body end, sensitivity,
            coalesce(p_urgent, false),
            coalesce((select p.preferred_language from public.profiles p where p.id = uid), 'en'))
    returning * into msg;
    if protected then
        insert into public.sensitive_message_bodies (message_id, body) values (msg.id, body);
        perform private.audit(conv.org_id, 'create', 'sensitive_message', msg.id,
                              jsonb_build_object('conversation_id', conv.id, 'sensitivity', sensitivity));
    end if;

    update public.conversations set last_message_at = msg.created_at, last_message_id = msg.id
     where id = conv.id;
    update public.conversation_members set last_read_at = msg.created_at
     where conversation_id = conv.id and user_id = uid;

    if role = 'guardian' then
        perform private.send_auto_replies(conv.id, conv.org_id, uid);
    end if;
    return msg;
end
$$;

-- ---------------------------------------------------------------- mark_conversation_read

-- Silent for anyone who is not a reader of the conversation: the page ignores its failures.
create function public.mark_conversation_read(p_conversation uuid)
returns void
language plpgsql security definer set search_path = '' as $$
begin
    if p_conversation is null or auth.uid() is null or not private.in_conversation(p_conversation) then
        return;
    end if;
    update public.conversation_members set last_read_at = now()
     where conversation_id = p_conversation and user_id = auth.uid();
end
$$;

-- ---------------------------------------------------------------- get_sensitive_message

-- The text of a protected message, for its sender, the student's family in the
-- conversation, and staff in it with full access to the student. Every opening is recorded.
create function public.get_sensitive_message(p_message uuid)
returns table (body text, translations jsonb)
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    msg public.messages%rowtype;
    conv public.conversations%rowtype;
begin
    select * into msg from public.messages m where m.id = p_message;
    if msg.id is null or not private.in_conversation(msg.conversation_id) then
        raise exception 'This message isn’t available to you.' using errcode = '42501';
    end if;
    if msg.sensitivity = 'normal' then
        raise exception 'This message isn’t protected.';
    end if;
    select * into conv from public.conversations c where c.id = msg.conversation_id;
    if not (msg.sender_id = uid
            or private.active_role(conv.org_id) = 'guardian'
            or (conv.student_id is not null and private.full_access(conv.student_id))) then
        raise exception 'Only the family and staff with full access to this student can open protected messages.'
            using errcode = '42501';
    end if;
    perform private.audit(conv.org_id, 'read', 'sensitive_message', msg.id,
                          jsonb_build_object('conversation_id', conv.id));
    return query select b.body, b.translations from public.sensitive_message_bodies b
                  where b.message_id = msg.id;
end
$$;

revoke all on function public.start_conversation(uuid, uuid[], uuid, text),
                       public.send_message(uuid, text, text, boolean),
                       public.mark_conversation_read(uuid),
                       public.get_sensitive_message(uuid) from public, anon;
grant execute on function public.start_conversation(uuid, uuid[], uuid, text),
                          public.send_message(uuid, text, text, boolean),
                          public.mark_conversation_read(uuid),
                          public.get_sensitive_message(uuid) to authenticated;
revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
