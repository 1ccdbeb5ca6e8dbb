-- What the drafting assistant (the ai-assist server function) needs from the database, in
-- the writer's own name: the draft it is asked about, and every name of the draft's
-- organization, so that the server removes them before any text leaves it. The names are
-- more than the writer's row rules show (every student, family member and colleague of the
-- organization): they go to the server's name remover and never back to the page.

-- Answers the draft's context and, unless the caller already holds them (their fingerprint
-- is one of p_known_fingerprints), the organization's names:
--   {status: "ok" | "missing" | "role", org_id, student_id, pseudonym,
--    family: [profile ids of the linked student's family], team: [profile ids of its team],
--    fingerprint, students?: [[id, first, last, preferred]],
--    people?: [[id, full_name, is a family member]]}
-- "missing": no such draft of the caller's (another's, expired, deleted: all alike).
-- "role": the caller's role in that organization does not draft IEPs.
create function private.assist_context(p_workspace uuid, p_known_fingerprints text[] default '{}')
returns jsonb
language plpgsql stable security definer set search_path = '' as $$
declare
    w public.iep_workspaces%rowtype;
    v_fingerprint text;
    v_doc jsonb;
begin
    perform private.require_user();
    select * into w from public.iep_workspaces x
     where x.id = p_workspace and x.owner_id = auth.uid() and x.expires_at > now()
       and x.org_id in (select private.draft_org_ids());
    if w.id is null then
        return jsonb_build_object('status', 'missing');
    end if;
    if not private.assists_iep(private.active_role(w.org_id)) then
        return jsonb_build_object('status', 'role');
    end if;

    v_doc := jsonb_build_object(
        'status', 'ok',
        'org_id', w.org_id,
        'student_id', w.student_id,
        'pseudonym', w.pseudonym,
        'family', coalesce((select jsonb_agg(g.user_id order by g.created_at, g.user_id)
                              from public.student_guardians g where g.student_id = w.student_id), '[]'),
        'team', coalesce((select jsonb_agg(t.user_id order by t.created_at, t.user_id)
                            from public.student_team t where t.student_id = w.student_id), '[]'));

    -- Everyone of the organization with a name: its students (archived ones too), and its
    -- members, family members and staff alike, whatever their status.
    with students as (
        select s.id, s.first_name, s.last_name, s.preferred_name
          from public.students s where s.org_id = w.org_id
    ), people as (
        select p.id, p.full_name,
               p.id in (select g.user_id from public.student_guardians g where g.org_id = w.org_id)
               or p.id in (select m.user_id from public.memberships m
                            where m.org_id = w.org_id and m.role = 'guardian') as family
          from public.profiles p
         where p.full_name is not null and btrim(p.full_name) <> ''
           and (p.id in (select m.user_id from public.memberships m where m.org_id = w.org_id)
                or p.id in (select g.user_id from public.student_guardians g where g.org_id = w.org_id))
    )
    select md5(coalesce((select string_agg(concat_ws(chr(31), s.id, s.first_name, s.last_name, s.preferred_name),
                                           chr(30) order by s.id) from students s), '')
               || chr(29)
               || coalesce((select string_agg(concat_ws(chr(31), p.id, p.full_name, p.family), chr(30) order by p.id)
                              from people p), ''))
      into v_fingerprint;
    v_doc := v_doc || jsonb_build_object('fingerprint', v_fingerprint);
    if not (v_fingerprint = any (coalesce(p_known_fingerprints, '{}'))) then
        with people as (
            select p.id, p.full_name,
                   p.id in (select g.user_id from public.student_guardians g where g.org_id = w.org_id)
                   or p.id in (select m.user_id from public.memberships m
                                where m.org_id = w.org_id and m.role = 'guardian') as family
              from public.profiles p
             where p.full_name is not null and btrim(p.full_name) <> ''
               and (p.id in (select m.user_id from public.memberships m where m.org_id = w.org_id)
                    or p.id in (select g.user_id from public.student_guardians g where g.org_id = w.org_id))
        )
        select v_doc || jsonb_build_object(
                   'students', coalesce((select jsonb_agg(jsonb_build_array(s.id, s.first_name, s.last_name, s.preferred_name))
                                           from public.students s where s.org_id = w.org_id), '[]'),
                   'people', coalesce((select jsonb_agg(jsonb_build_array(p.id, p.full_name, p.family)) from people p), '[]'))
          into v_doc;
    end if;
    return v_doc;
end
$$;

-- One activity-log entry per request to the assistant: who (the caller), which draft, which
-- task and section type, and how it ended. Never any text.
create function private.record_assist(p_workspace uuid, p_task text, p_section_type text, p_outcome text)
returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
    v_org uuid;
begin
    perform private.require_user();
    select w.org_id into v_org from public.iep_workspaces w
     where w.id = p_workspace and w.owner_id = auth.uid();
    if v_org is null then
        return;
    end if;
    perform private.audit(v_org, 'assist', 'iep_draft', p_workspace,
                          jsonb_build_object('task', p_task, 'section_type', p_section_type,
                                             'outcome', p_outcome));
end
$$;

revoke all on function private.assist_context(uuid, text[]), private.record_assist(uuid, text, text, text)
    from public, anon, service_role;
grant execute on function private.assist_context(uuid, text[]), private.record_assist(uuid, text, text, text)
    to authenticated;
