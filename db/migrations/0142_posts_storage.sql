-- Photos of class updates in the post-media bucket. An upload goes under the folder of an
-- organization and class the caller may post to. A photo is read by whoever may read a post
-- that shows it, found through the post's media row and never through the folder name: a
-- classroom moved into a school keeps its old organization's id in its photos' paths, and a
-- folder says nothing about who the post was for. The uploader keeps reading their own
-- uploads (0023), and the staff of the post's class read its photos even before it goes out.

-- ---------------------------------------------------------------- helpers

-- The class of the post that shows a photo; null for a photo no post shows.
create function storage.post_media_class(p_name text) returns uuid
language plpgsql stable security definer set search_path = '' as $$
begin
    return (select p.class_id from public.post_media m join public.posts p on p.id = m.post_id
             where m.storage_path = p_name);
end
$$;

-- Replaces the placeholder of 0023 (any class id passed for staff of the organization):
-- the class belongs to that organization and the caller may post to it.
create or replace function storage.may_post_to_class(p_org uuid, p_class uuid) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
    return p_org is not null and p_class is not null
       and exists (select 1 from public.classes c where c.id = p_class and c.org_id = p_org)
       and private.post_role_for_class(p_class) is not null;
end
$$;

revoke all on function storage.post_media_class(text) from public;
grant execute on function storage.post_media_class(text) to authenticated, service_role;

-- ---------------------------------------------------------------- row rules

-- The media row is read under its own rule, which is the post's.
create policy post_media_select_readers on storage.objects for select to authenticated
    using (bucket_id = 'post-media'
           and exists (select 1 from public.post_media m where m.storage_path = objects.name));

create policy post_media_select_class_staff on storage.objects for select to authenticated
    using (bucket_id = 'post-media'
           and storage.post_media_class(name) in (select s.id from private.post_staff_class_ids() as s(id)));
