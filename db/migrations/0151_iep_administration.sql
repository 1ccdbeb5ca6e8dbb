-- IEP drafts in what administration does for every feature: retention deletes drafts that
-- have not been edited for the organization's period, a person's data download holds the
-- drafts they wrote, and moving a classroom into a school takes its drafts along. Deleting
-- an account needs nothing here: drafts and saved goals reference the profile with ON
-- DELETE CASCADE.

-- ---------------------------------------------------------------- retention

-- updated_at is the draft's last edit; a draft older than the period is exactly one whose
-- expires_at has passed (the triggers of 0150 keep the two in step, also when the period
-- changes). The run records how many it deleted, never what they said.
insert into private.retention_rules (table_name, setting, age_column, action)
values ('public.iep_workspaces', 'draft_retention_days', 'updated_at', 'delete');

-- ---------------------------------------------------------------- download of one's data

-- The document as the earlier migrations make it, with the writer's drafts added (all of
-- them, in every organization, sections in order) and the goals they saved. The earlier
-- function keeps its audit entry and every key it returns.
alter function public.export_my_data() rename to export_data_before_drafts;
alter function public.export_data_before_drafts() set schema private;

create function public.export_my_data()
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
begin
    return private.export_data_before_drafts() || jsonb_build_object(
        'iep_drafts', coalesce((select jsonb_agg(jsonb_build_object(
                                    'id', w.id,
                                    'organization', o.name,
                                    'kind', w.kind,
                                    'title', w.title,
                                    'student', case when st.id is null then null
                                                    else jsonb_build_object('first_name', st.first_name,
                                                                            'last_name', st.last_name,
                                                                            'preferred_name', st.preferred_name) end,
                                    'pseudonym', w.pseudonym,
                                    'grade', w.grade,
                                    'created_at', w.created_at,
                                    'updated_at', w.updated_at,
                                    'expires_at', w.expires_at,
                                    'sections', coalesce((select jsonb_agg(jsonb_build_object(
                                                              'section_type', s.section_type,
                                                              'position', s.position,
                                                              'content', s.content,
                                                              'notes', s.notes,
                                                              'ai_generated', s.ai_generated)
                                                              order by s.position, s.created_at)
                                                            from public.iep_sections s
                                                           where s.workspace_id = w.id), '[]'))
                                    order by w.created_at)
                                  from public.iep_workspaces w
                                  join public.organizations o on o.id = w.org_id
                                  left join public.students st on st.id = w.student_id
                                 where w.owner_id = uid and w.expires_at > now()), '[]'),
        'saved_goals', coalesce((select jsonb_agg(jsonb_build_object('goal_area', g.goal_area,
                                                                     'grade_band', g.grade_band,
                                                                     'text', g.text,
                                                                     'created_at', g.created_at)
                                                  order by g.created_at)
                                   from public.goal_bank g where g.created_by = uid), '[]'));
end
$$;

revoke all on function private.export_data_before_drafts() from public, anon, authenticated;
revoke all on function public.export_my_data() from public, anon;
grant execute on function public.export_my_data() to authenticated;

-- ---------------------------------------------------------------- move_personal_workspace

-- Moving a classroom workspace into a school deletes the workspace once its roster has
-- moved; its drafts move first, or they would go with it. The earlier procedure keeps every
-- check and step it has: when it refuses, the drafts' move is undone with it.
alter function public.move_personal_workspace(uuid, uuid, uuid) rename to move_workspace_before_drafts;
alter function public.move_workspace_before_drafts(uuid, uuid, uuid) set schema private;

create function public.move_personal_workspace(p_personal_org uuid, p_target_org uuid,
                                               p_school uuid default null)
returns void
language plpgsql security definer set search_path = '' as $$
begin
    update public.iep_workspaces w set org_id = p_target_org
     where w.org_id = p_personal_org
       and exists (select 1 from public.organizations o where o.id = p_personal_org and o.kind = 'personal');
    perform private.move_workspace_before_drafts(p_personal_org, p_target_org, p_school);
end
$$;

revoke all on function private.move_workspace_before_drafts(uuid, uuid, uuid) from public, anon, authenticated;
revoke all on function public.move_personal_workspace(uuid, uuid, uuid) from public, anon;
grant execute on function public.move_personal_workspace(uuid, uuid, uuid) to authenticated;
