-- Class updates in what administration does for every feature. Moving a classroom into a
-- school moves its posts with its classes (0140's trigger), their photos staying where they
-- are filed. Deleting an account keeps the posts it wrote with the class, without the name,
-- and takes its acknowledgements, reactions and seen marks along (the keys of 0140); a post
-- it scheduled does not go out afterwards. A person's data download holds the updates they
-- wrote and what they did with the updates they read.

-- ---------------------------------------------------------------- deleting an account

-- A scheduled post whose author leaves is cancelled, with its publishing job: nobody would
-- be left to cancel it, and it would go out in the name of someone who is gone.
create function private.posts_cancel_orphaned() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    if new.deleted_at is null and new.published_at > now() then
        new.deleted_at := now();
        delete from velmora.jobs j
         where j.kind = 'posts.publish' and j.state = 'queued' and j.payload ->> 'postId' = new.id::text;
    end if;
    return new;
end
$$;
create trigger posts_cancel_orphaned before update of author_id on public.posts
    for each row when (old.author_id is not null and new.author_id is null)
    execute function private.posts_cancel_orphaned();
revoke all on function private.posts_cancel_orphaned() from public;

-- ---------------------------------------------------------------- download of one's data

-- The document as the earlier migrations make it, with the class updates added: the posts
-- the person wrote (their own words; the children tagged are counted, not named), and their
-- acknowledgements, reactions and seen marks.
alter function public.export_my_data() rename to export_data_before_posts;
alter function public.export_data_before_posts() set schema private;

create function public.export_my_data()
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
begin
    return private.export_data_before_posts() || jsonb_build_object(
        'class_updates_written', coalesce((select jsonb_agg(jsonb_build_object(
                                               'class', c.name,
                                               'kind', p.kind,
                                               'title', p.title,
                                               'text', p.body,
                                               'audience', p.audience,
                                               'students_tagged', (select count(*) from public.post_tags t where t.post_id = p.id),
                                               'photos', coalesce((select jsonb_agg(m.storage_path order by m.position)
                                                                     from public.post_media m where m.post_id = p.id), '[]'),
                                               'asked_for_acknowledgement', p.require_ack,
                                               'published_at', p.published_at,
                                               'cancelled_at', p.deleted_at)
                                               order by p.published_at)
                                             from public.posts p join public.classes c on c.id = p.class_id
                                            where p.author_id = uid), '[]'),
        'class_update_acknowledgements', coalesce((select jsonb_agg(jsonb_build_object(
                                                       'post_id', a.post_id, 'acknowledged_at', a.created_at)
                                                       order by a.created_at)
                                                     from public.post_acknowledgements a where a.user_id = uid), '[]'),
        'class_update_reactions', coalesce((select jsonb_agg(jsonb_build_object(
                                                'post_id', r.post_id, 'emoji', r.emoji, 'reacted_at', r.created_at)
                                                order by r.created_at)
                                              from public.post_reactions r where r.user_id = uid), '[]'),
        'class_updates_seen', coalesce((select jsonb_agg(jsonb_build_object('post_id', v.post_id, 'seen_at', v.seen_at)
                                                         order by v.seen_at)
                                          from public.post_views v where v.user_id = uid), '[]'));
end
$$;

revoke all on function private.export_data_before_posts() from public, anon, authenticated;
revoke all on function public.export_my_data() from public, anon;
grant execute on function public.export_my_data() to authenticated;
