-- Storage rules per bucket, by path. Row rules that name no bucket are OR-ed with every
-- bucket's own, so one of them lets a user write where a bucket meant to refuse; the
-- baseline rules go, and a bucket without rules of its own gives anon and authenticated
-- nothing (the service role bypasses row rules as before).
--
--   post-media          <org id>/<class id>/<file>   staff who may post in that org; the
--                                                    uploader reads their own upload, the
--                                                    post's readers come through its rows
--   marketplace-covers  <seller id>/<listing id>/<file>   public read; the seller writes
--   marketplace-files   <seller id>/<listing id>/<file>   the seller writes and reads
--
-- On a fresh database this runs before the accounts schema exists: the helpers that read
-- memberships are plpgsql, resolved when a rule first calls them.

drop policy if exists objects_read_public_or_own on storage.objects;
drop policy if exists objects_insert_own on storage.objects;
drop policy if exists objects_delete_own on storage.objects;

-- ---------------------------------------------------------------- helpers

-- A path segment as a uuid, or null for anything else: a rule must refuse a malformed
-- folder name, not fail the statement with a cast error. Only the lowercase canonical form
-- counts, so each organization, class or listing has exactly one folder name.
create function storage.try_uuid(p_text text) returns uuid
language sql immutable parallel safe as $$
    select case when p_text ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
                then p_text::uuid end
$$;

-- The roles that may post class updates (the "post.create" permission of
-- packages/shared/src/roles.ts), active in the organization, past the second sign-in step
-- when the organization asks staff for it.
create function storage.may_post_in_org(p_org uuid) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
    return coalesce(private.active_role(p_org) in ('school_admin', 'sped_coordinator', 'case_manager',
                                                   'service_provider', 'gen_ed_teacher'), false)
           and private.mfa_ok(p_org);
end
$$;

-- Classes arrive with the roster; until then any class id passes for staff of the
-- organization. The roster's migration replaces this with its own check (the caller
-- teaches or supports the class).
create function storage.may_post_to_class(p_org uuid, p_class uuid) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
    return p_class is not null and coalesce(private.is_staff(p_org), false);
end
$$;

-- Listings arrive with the marketplace; until then any listing id passes. The
-- marketplace's migration replaces this with "the caller sells this listing".
create function storage.sells_listing(p_listing uuid) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
    return p_listing is not null;
end
$$;

-- Raises what inserting this object as the caller would raise (a row rule's refusal, a
-- taken name) without keeping the row: the server asks before it writes any bytes, so a
-- refused upload leaves nothing on disk. The insert runs with RETURNING, as the upload's
-- does, so the read rules that apply to it apply here too.
create function storage.check_upload(p_bucket text, p_name text) returns void
language plpgsql volatile as $$
declare
    probe uuid;
begin
    insert into storage.objects (bucket_id, name, owner)
    values (p_bucket, p_name, auth.uid()) returning id into probe;
    raise exception using errcode = 'VL001', message = 'upload check: undo the probe row';
exception
    when sqlstate 'VL001' then return;
end
$$;

revoke all on function storage.may_post_in_org(uuid), storage.may_post_to_class(uuid, uuid),
                       storage.sells_listing(uuid), storage.check_upload(text, text) from public;
grant execute on function storage.try_uuid(text) to anon, authenticated, service_role;
grant execute on function storage.may_post_in_org(uuid), storage.may_post_to_class(uuid, uuid),
                          storage.sells_listing(uuid), storage.check_upload(text, text)
    to anon, authenticated, service_role;

-- ---------------------------------------------------------------- post-media

create policy post_media_insert on storage.objects for insert to authenticated
    with check (bucket_id = 'post-media'
                and owner = auth.uid()
                and cardinality(storage.foldername(name)) = 2
                and storage.may_post_in_org(storage.try_uuid((storage.foldername(name))[1]))
                and storage.may_post_to_class(storage.try_uuid((storage.foldername(name))[1]),
                                              storage.try_uuid((storage.foldername(name))[2])));

create policy post_media_select_own on storage.objects for select to authenticated
    using (bucket_id = 'post-media' and owner = auth.uid());

-- ---------------------------------------------------------------- marketplace

create policy marketplace_covers_select on storage.objects for select to anon, authenticated
    using (bucket_id = 'marketplace-covers');

create policy marketplace_files_select_own on storage.objects for select to authenticated
    using (bucket_id = 'marketplace-files' and owner = auth.uid());

create policy marketplace_insert_own on storage.objects for insert to authenticated
    with check (bucket_id in ('marketplace-covers', 'marketplace-files')
                and owner = auth.uid()
                and cardinality(storage.foldername(name)) = 2
                and (storage.foldername(name))[1] = auth.uid()::text
                and storage.sells_listing(storage.try_uuid((storage.foldername(name))[2])));

create policy marketplace_delete_own on storage.objects for delete to authenticated
    using (bucket_id in ('marketplace-covers', 'marketplace-files') and owner = auth.uid());
