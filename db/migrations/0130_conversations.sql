-- Private conversations between staff and families about a student, and their messages.
-- Protected (IEP and medical) text never sits in messages.body: change feeds deliver whole
-- rows and lists read the body, so it lives apart in sensitive_message_bodies and is read
-- only through get_sensitive_message, which records every opening.

-- ---------------------------------------------------------------- tables

create table public.conversations (
    id              uuid primary key default gen_random_uuid(),
    org_id          uuid not null references public.organizations (id) on delete cascade,
    -- Set null when a student record is deleted: a family then loses the conversation
    -- (their access runs through the child), staff keep it.
    student_id      uuid references public.students (id) on delete set null,
    title           text check (title is null or private.is_clean_label(title, 120)),
    kind            text not null default 'family' check (kind in ('family', 'staff')),
    last_message_at timestamptz,
    created_by      uuid references public.profiles (id) on delete set null,
    created_at      timestamptz not null default now()
);
create index conversations_org_recent_idx on public.conversations (org_id, last_message_at desc nulls last);
create index conversations_student_idx on public.conversations (student_id);

create table public.conversation_members (
    conversation_id uuid not null references public.conversations (id) on delete cascade,
    user_id         uuid not null references public.profiles (id) on delete cascade,
    last_read_at    timestamptz,
    joined_at       timestamptz not null default now(),
    primary key (conversation_id, user_id)
);
create index conversation_members_user_idx on public.conversation_members (user_id) include (conversation_id);

create table public.messages (
    id              uuid primary key default gen_random_uuid(),
    conversation_id uuid not null references public.conversations (id) on delete cascade,
    org_id          uuid not null references public.organizations (id) on delete cascade,
    -- A deleted account's messages stay with the school, without the name.
    sender_id       uuid references public.profiles (id) on delete set null,
    body            text not null default '' check (char_length(body) <= 8000),
    sensitivity     text not null default 'normal' check (sensitivity in ('normal', 'iep', 'medical')),
    urgent          boolean not null default false,
    source_language text,
    translations    jsonb check (translations is null or jsonb_typeof(translations) = 'object'),
    is_auto_reply   boolean not null default false,
    -- The moment of writing, not of the transaction: an automatic reply written in the
    -- same transaction as the message it answers comes after it.
    created_at      timestamptz not null default clock_timestamp(),
    edited_at       timestamptz,
    deleted_at      timestamptz,
    -- The text of a protected message is kept apart; its row carries none.
    constraint messages_protected_text_apart check (sensitivity = 'normal' or (body = '' and translations is null))
);
create index messages_conversation_recent_idx on public.messages (conversation_id, created_at desc);
create index messages_org_created_idx on public.messages (org_id, created_at);
create index messages_sender_idx on public.messages (sender_id);

-- The newest message a reader should be told about: automatic replies left out, so a
-- teacher's after-hours reply never makes the family's message look read to the teacher.
-- The list reads it through this key instead of scanning the organization's messages.
alter table public.conversations
    add column last_message_id uuid references public.messages (id) on delete set null;

create table public.sensitive_message_bodies (
    message_id   uuid primary key references public.messages (id) on delete cascade,
    body         text not null check (char_length(body) between 1 and 8000),
    translations jsonb check (translations is null or jsonb_typeof(translations) = 'object')
);

-- ---------------------------------------------------------------- private helpers

-- The conversations the caller may read: a member, active in the organization and past the
-- second step; a family member only while linked, unrestricted, to the conversation's
-- (live) student. Read in FROM by the rules, so it runs once per statement.
create function private.my_conversation_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 50 as $$
begin
    return query
        select cm.conversation_id
          from public.conversation_members cm
          join public.conversations c on c.id = cm.conversation_id
          join public.memberships m on m.org_id = c.org_id and m.user_id = cm.user_id and m.status = 'active'
         where cm.user_id = auth.uid()
           and private.mfa_ok(c.org_id)
           and (m.role <> 'guardian'
                or c.student_id in (select ch.id from private.child_ids() as ch(id)));
end
$$;

create function private.in_conversation(p_conversation uuid) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
    return exists (select 1 from private.my_conversation_ids() as c(id) where c.id = p_conversation);
end
$$;

-- The people the caller meets in their conversations.
create function private.conversation_partner_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 100 as $$
begin
    return query
        select cm.user_id from public.conversation_members cm
         where cm.conversation_id in (select c.id from private.my_conversation_ids() as c(id));
end
$$;

-- Roles that may send IEP or medical messages.
create function private.may_send_protected(p_role text) returns boolean
language sql immutable set search_path = '' as $$
    select coalesce(p_role in ('sped_coordinator', 'case_manager', 'service_provider', 'guardian'), false)
$$;

-- Whether quiet hours (a profile's quiet_hours) hold at a moment. Quiet from `start` in the
-- afternoon until `end` the next morning, and all day on the quiet weekdays, in the zone
-- the settings were saved in. Settings that cannot be read count as no quiet hours.
create function private.is_quiet_at(p_settings jsonb, p_at timestamptz) returns boolean
language plpgsql stable set search_path = '' as $$
declare
    local_at timestamp;
    start_t time;
    end_t time;
begin
    if p_settings is null or jsonb_typeof(p_settings) <> 'object'
       or coalesce(p_settings ->> 'enabled', 'false') <> 'true' then
        return false;
    end if;
    begin
        local_at := p_at at time zone coalesce(p_settings ->> 'timeZone', 'UTC');
        start_t := coalesce(p_settings ->> 'start', '16:00')::time;
        end_t := coalesce(p_settings ->> 'end', '07:30')::time;
    exception when others then
        return false;
    end;
    if jsonb_typeof(p_settings -> 'quietDays') = 'array'
       and (p_settings -> 'quietDays') @> to_jsonb(extract(dow from local_at)::int) then
        return true;
    end if;
    return local_at::time >= start_t or local_at::time < end_t;
end
$$;

-- Whether quiet hours held without a break from `p_since` until `p_until`: the times
-- outside quiet hours are the stretches from `end` to `start` of each day that is not a
-- quiet day, so it is enough to look for one of them in between.
create function private.quiet_throughout(p_settings jsonb, p_since timestamptz, p_until timestamptz)
returns boolean
language plpgsql stable set search_path = '' as $$
declare
    zone text := coalesce(p_settings ->> 'timeZone', 'UTC');
    start_t time;
    end_t time;
    day date;
    open_from timestamptz;
    open_until timestamptz;
begin
    if not private.is_quiet_at(p_settings, p_since) or not private.is_quiet_at(p_settings, p_until) then
        return false;
    end if;
    if p_until - p_since > interval '8 days' then
        -- Quiet every day of the week for over a week is still one quiet stretch; otherwise
        -- a week holds a working day.
        return jsonb_array_length(coalesce(p_settings -> 'quietDays', '[]')) >= 7;
    end if;
    start_t := coalesce(p_settings ->> 'start', '16:00')::time;
    end_t := coalesce(p_settings ->> 'end', '07:30')::time;
    day := (p_since at time zone zone)::date;
    while day <= (p_until at time zone zone)::date loop
        if not (jsonb_typeof(p_settings -> 'quietDays') = 'array'
                and (p_settings -> 'quietDays') @> to_jsonb(extract(dow from day)::int)) then
            open_from := (day + end_t) at time zone zone;
            open_until := (day + start_t) at time zone zone;
            if open_from < p_until and open_until > p_since then
                return false;
            end if;
        end if;
        day := day + 1;
    end loop;
    return true;
end
$$;

-- ---------------------------------------------------------------- triggers

-- A conversation follows its student into another organization (a classroom moved into a
-- school), with its messages, so the move never deletes them with the old workspace.
create function private.conversations_follow_student() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    update public.conversations set org_id = new.org_id where student_id = new.id;
    update public.messages m set org_id = new.org_id
      from public.conversations c
     where c.student_id = new.id and m.conversation_id = c.id and m.org_id <> new.org_id;
    return null;
end
$$;
create trigger students_conversations_follow_org after update of org_id on public.students
    for each row when (old.org_id is distinct from new.org_id)
    execute function private.conversations_follow_student();

-- Messages are written by the procedures and the server's jobs only; the one change a row
-- may see afterwards is its translations, an edit, removal, or the name leaving with a
-- deleted account. Its conversation, organization, sender and time never change.
create function private.messages_keep_origin() returns trigger
language plpgsql set search_path = '' as $$
begin
    if new.conversation_id <> old.conversation_id or new.created_at <> old.created_at
       or new.is_auto_reply <> old.is_auto_reply or new.sensitivity <> old.sensitivity
       or (new.sender_id is distinct from old.sender_id and new.sender_id is not null) then
        raise exception 'A message''s conversation, sender, time and protection cannot change.'
            using errcode = '42501';
    end if;
    return new;
end
$$;
create trigger messages_keep_origin before update on public.messages
    for each row execute function private.messages_keep_origin();

-- ---------------------------------------------------------------- row rules

alter table public.conversations enable row level security;
alter table public.conversation_members enable row level security;
alter table public.messages enable row level security;
alter table public.sensitive_message_bodies enable row level security;

create policy conversations_select on public.conversations for select to authenticated
    using (id in (select c.id from private.my_conversation_ids() as c(id)));
create policy conversation_members_select on public.conversation_members for select to authenticated
    using (conversation_id in (select c.id from private.my_conversation_ids() as c(id)));
create policy messages_select on public.messages for select to authenticated
    using (conversation_id in (select c.id from private.my_conversation_ids() as c(id)));
-- sensitive_message_bodies: no rule, so no reader; get_sensitive_message reads it.

-- Members see each other's names, also people they meet only in a conversation (a staff
-- member who left the student's team).
alter policy profiles_select on public.profiles
    using (id = (select auth.uid())
           or id in (select f.id from private.family_profile_ids() as f(id))
           or id in (select t.id from private.team_profile_ids() as t(id))
           or id in (select c.id from private.colleague_ids() as c(id))
           or id in (select p.id from private.conversation_partner_ids() as p(id)));

-- ---------------------------------------------------------------- column grants

revoke all on public.conversations, public.conversation_members, public.messages,
              public.sensitive_message_bodies from anon, authenticated;
grant select on public.conversations, public.conversation_members, public.messages to authenticated;
grant all on public.conversations, public.conversation_members, public.messages,
             public.sensitive_message_bodies to service_role;

revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;

-- ---------------------------------------------------------------- change feeds

-- messages:<conversation> and desktop-notify:<org> follow inserts and changes of messages;
-- each subscriber's re-read under the rules above decides who hears of them.
select velmora.publish_changes('public.messages', array['conversation_id', 'org_id']);
