-- IEP drafts and progress reports, section by section, and the goal bank.
--
-- A draft belongs to the person who wrote it and to no one else: not to their colleagues,
-- not to the organization's administrators, not to the server's own service role (which
-- holds no privilege on these tables at all, so its API key reads nothing here even though
-- that role otherwise passes every row rule). The writer reaches their drafts through the
-- page; the server reaches them only in the writer's own name (their token, these rules) or
-- through the few security definer functions that check the writer themselves: the data
-- download, the assistant's look-up of the names to remove, and retention.
--
-- A draft lives until its writer deletes it or it has not been edited for the organization's
-- draft_retention_days. expires_at is kept by the triggers below; the row rules hide a draft
-- from the moment it expires, and the daily retention run deletes it.

-- ---------------------------------------------------------------- tables

create table public.iep_workspaces (
    id         uuid primary key default gen_random_uuid(),
    org_id     uuid not null references public.organizations (id) on delete cascade,
    owner_id   uuid not null references public.profiles (id) on delete cascade,
    kind       text not null check (kind in ('iep', 'progress_report')),
    title      text not null check (char_length(title) between 1 and 120),
    student_id uuid references public.students (id) on delete set null,
    pseudonym  text check (pseudonym is null or char_length(pseudonym) between 1 and 40),
    grade      text check (grade is null or char_length(grade) <= 20),
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    expires_at timestamptz not null,
    -- a linked student is named by the roster, never by a placeholder as well
    check (student_id is null or pseudonym is null)
);
create index iep_workspaces_owner_idx on public.iep_workspaces (owner_id, updated_at desc);
create index iep_workspaces_org_updated_idx on public.iep_workspaces (org_id, updated_at);
create index iep_workspaces_student_idx on public.iep_workspaces (student_id);

create table public.iep_sections (
    id           uuid primary key default gen_random_uuid(),
    workspace_id uuid not null references public.iep_workspaces (id) on delete cascade,
    section_type text not null check (section_type in ('plaafp', 'annual_goal', 'objectives',
                                                       'accommodations', 'modifications', 'services',
                                                       'transition', 'progress_report', 'parent_summary')),
    position     integer not null check (position between 0 and 999),
    content      text not null default '' check (char_length(content) <= 20000),
    notes        text not null default '' check (char_length(notes) <= 20000),
    ai_generated boolean not null default false,
    created_at   timestamptz not null default now()
);
create index iep_sections_workspace_idx on public.iep_sections (workspace_id, position);

-- Goals to start from: the curated ones everyone sees, and goals a person saved for
-- themselves (source 'user'), which only they see and which go with their account.
create table public.goal_bank (
    id         uuid primary key default gen_random_uuid(),
    goal_area  text not null check (goal_area in ('reading', 'writing', 'math', 'communication',
                                                  'social_emotional', 'behavior', 'adaptive_daily_living',
                                                  'fine_motor', 'gross_motor', 'executive_function',
                                                  'vocational', 'self_advocacy')),
    grade_band text check (grade_band is null or char_length(grade_band) <= 20),
    source     text not null default 'user' check (source in ('curated', 'user')),
    text       text not null check (char_length(text) between 1 and 2000),
    created_by uuid references public.profiles (id) on delete cascade,
    created_at timestamptz not null default now(),
    check ((source = 'curated') = (created_by is null))
);
create index goal_bank_area_created_idx on public.goal_bank (goal_area, created_at desc);
create index goal_bank_created_idx on public.goal_bank (created_at desc);
create index goal_bank_creator_idx on public.goal_bank (created_by) where created_by is not null;

-- ---------------------------------------------------------------- private helpers

create function private.assists_iep(p_role text) returns boolean
language sql immutable set search_path = '' as $$
    select coalesce(p_role in ('sped_coordinator', 'case_manager', 'service_provider'), false)
$$;

-- Organizations in which the caller may keep drafts: active staff, second step passed. A
-- writer who leaves the organization, or is paused, no longer reads the drafts they wrote
-- there (they hold students' information).
create function private.draft_org_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 2 as $$
begin
    return query
        select m.org_id from public.memberships m
         where m.user_id = auth.uid() and m.status = 'active' and m.role <> 'guardian'
           and private.mfa_ok(m.org_id);
end
$$;

-- Starting a draft: a role that drafts IEPs, in that organization, about a live student of
-- it whom the caller sees (or about nobody in particular).
create function private.may_start_draft(p_org uuid, p_student uuid) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
    if not (private.assists_iep(private.active_role(p_org)) and private.mfa_ok(p_org)) then
        return false;
    end if;
    return p_student is null
        or exists (select 1 from public.students s
                    where s.id = p_student and s.org_id = p_org and s.archived_at is null
                      and private.staff_role_for(s.id) is not null);
end
$$;

create function private.draft_expiry(p_org uuid, p_from timestamptz) returns timestamptz
language sql stable security definer set search_path = '' as $$
    select p_from + make_interval(days => coalesce(
        (select o.draft_retention_days from public.organizations o where o.id = p_org), 90))
$$;

revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;

-- ---------------------------------------------------------------- triggers

-- What the page writes, in words a person can act on, before the checks above would answer
-- with a constraint's name. The times are the server's: created now, edited now, expiring
-- a retention period after the last edit.
create function private.check_iep_workspace() returns trigger
language plpgsql set search_path = '' as $$
begin
    new.title := private.trim_label(new.title);
    if new.title is null or char_length(new.title) = 0 or char_length(new.title) > 120
       or private.has_hidden_characters(new.title) then
        raise exception 'Give the draft a title of 1 to 120 characters.';
    end if;
    new.pseudonym := nullif(private.trim_label(new.pseudonym), '');
    if new.student_id is not null then
        new.pseudonym := null;
    elsif new.pseudonym is not null
          and (char_length(new.pseudonym) > 40 or private.has_hidden_characters(new.pseudonym)) then
        raise exception 'Use a placeholder name of at most 40 characters, like “Student A”.';
    end if;
    new.grade := nullif(private.trim_label(new.grade), '');
    if new.grade is not null and (char_length(new.grade) > 20 or private.has_hidden_characters(new.grade)) then
        raise exception 'Write the grade in at most 20 characters, like “3” or “K”.';
    end if;
    if new.kind is null or new.kind not in ('iep', 'progress_report') then
        raise exception 'A draft is an IEP or a progress report.';
    end if;

    if tg_op = 'INSERT' then
        new.created_at := now();
        new.updated_at := now();
    else
        if new.owner_id is distinct from old.owner_id or new.kind is distinct from old.kind
           or new.created_at is distinct from old.created_at then
            raise exception 'A draft’s writer and kind can’t be changed.';
        end if;
        if (new.title, new.pseudonym, new.grade, new.student_id)
           is distinct from (old.title, old.pseudonym, old.grade, old.student_id) then
            new.updated_at := now();
        end if;
    end if;
    new.expires_at := private.draft_expiry(new.org_id, new.updated_at);
    return new;
end
$$;
create trigger iep_workspaces_check before insert or update on public.iep_workspaces
    for each row execute function private.check_iep_workspace();

create function private.check_iep_section() returns trigger
language plpgsql set search_path = '' as $$
begin
    if new.section_type is null or new.section_type not in ('plaafp', 'annual_goal', 'objectives',
                                                            'accommodations', 'modifications', 'services',
                                                            'transition', 'progress_report', 'parent_summary') then
        raise exception 'That isn’t a section an IEP draft has.';
    end if;
    if new.position is null or new.position < 0 or new.position > 999 then
        raise exception 'A section’s place in the draft is a number from 0 to 999.';
    end if;
    new.content := coalesce(new.content, '');
    new.notes := coalesce(new.notes, '');
    if char_length(new.content) > 20000 or char_length(new.notes) > 20000 then
        raise exception 'A section holds at most 20,000 characters of text and 20,000 of notes.';
    end if;
    new.ai_generated := coalesce(new.ai_generated, false);
    if tg_op = 'INSERT' then
        new.created_at := now();
    else
        if new.workspace_id is distinct from old.workspace_id or new.section_type is distinct from old.section_type
           or new.position is distinct from old.position then
            raise exception 'A section stays where it is; add a new one instead.';
        end if;
        -- Text taken from the assistant stays marked for review, however it is edited later.
        new.ai_generated := old.ai_generated or new.ai_generated;
    end if;
    return new;
end
$$;
create trigger iep_sections_check before insert or update on public.iep_sections
    for each row execute function private.check_iep_section();

-- Any edit of a section is an edit of its draft: it moves the draft's expiry on. A section
-- removed because its draft is being deleted (a cascade, one trigger level down) leaves the
-- draft alone.
create function private.touch_iep_workspace() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    if tg_op = 'DELETE' and pg_trigger_depth() > 1 then
        return null;
    end if;
    update public.iep_workspaces w set updated_at = now()
     where w.id = case when tg_op = 'DELETE' then old.workspace_id else new.workspace_id end;
    return null;
end
$$;
create trigger iep_sections_touch after insert or update or delete on public.iep_sections
    for each row execute function private.touch_iep_workspace();

-- A new retention period re-computes every draft's expiry from its last edit; that is not
-- an edit, so updated_at stays as it was.
create function private.recompute_draft_expiry() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    update public.iep_workspaces w
       set expires_at = w.updated_at + make_interval(days => new.draft_retention_days)
     where w.org_id = new.id;
    return null;
end
$$;
create trigger organizations_draft_expiry after update of draft_retention_days on public.organizations
    for each row when (old.draft_retention_days is distinct from new.draft_retention_days)
    execute function private.recompute_draft_expiry();

create function private.check_goal() returns trigger
language plpgsql set search_path = '' as $$
begin
    if current_user = 'authenticated' then
        new.source := 'user';
        new.created_by := auth.uid();
        new.created_at := now();
    end if;
    new.text := btrim(new.text);
    if new.text is null or char_length(new.text) = 0 or char_length(new.text) > 2000 then
        raise exception 'Write the goal in 1 to 2,000 characters.';
    end if;
    return new;
end
$$;
create trigger goal_bank_check before insert on public.goal_bank
    for each row execute function private.check_goal();

-- ---------------------------------------------------------------- row rules

alter table public.iep_workspaces enable row level security;
alter table public.iep_sections enable row level security;
alter table public.goal_bank enable row level security;

create policy iep_workspaces_select on public.iep_workspaces for select to authenticated
    using (owner_id = (select auth.uid()) and expires_at > now()
           and org_id in (select private.draft_org_ids()));
create policy iep_workspaces_insert on public.iep_workspaces for insert to authenticated
    with check (owner_id = (select auth.uid()) and private.may_start_draft(org_id, student_id));
create policy iep_workspaces_update on public.iep_workspaces for update to authenticated
    using (owner_id = (select auth.uid()) and expires_at > now()
           and org_id in (select private.draft_org_ids()))
    with check (owner_id = (select auth.uid()) and org_id in (select private.draft_org_ids()));
create policy iep_workspaces_delete on public.iep_workspaces for delete to authenticated
    using (owner_id = (select auth.uid()) and org_id in (select private.draft_org_ids()));

-- A section is its draft's: whoever reads the draft under the rule above reads its sections.
create policy iep_sections_select on public.iep_sections for select to authenticated
    using (workspace_id in (select w.id from public.iep_workspaces w));
create policy iep_sections_insert on public.iep_sections for insert to authenticated
    with check (workspace_id in (select w.id from public.iep_workspaces w));
create policy iep_sections_update on public.iep_sections for update to authenticated
    using (workspace_id in (select w.id from public.iep_workspaces w))
    with check (workspace_id in (select w.id from public.iep_workspaces w));
create policy iep_sections_delete on public.iep_sections for delete to authenticated
    using (workspace_id in (select w.id from public.iep_workspaces w));

create policy goal_bank_select on public.goal_bank for select to authenticated
    using (source = 'curated' or created_by = (select auth.uid()));

-- ---------------------------------------------------------------- column grants

revoke all on public.iep_workspaces, public.iep_sections, public.goal_bank
    from public, anon, authenticated, service_role;
grant select, delete on public.iep_workspaces, public.iep_sections to authenticated;
grant insert (org_id, owner_id, kind, title, student_id, pseudonym, grade),
      update (title, pseudonym, grade) on public.iep_workspaces to authenticated;
grant insert (workspace_id, section_type, position, content, notes),
      update (content, notes, ai_generated) on public.iep_sections to authenticated;
grant select on public.goal_bank to authenticated;
-- The curated goals are the service's to keep up.
grant select, insert, update, delete on public.goal_bank to service_role;
