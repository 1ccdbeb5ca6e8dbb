-- When a class update goes out: the languages its families read it in, where its translations
-- are kept, and the one announcement of a scheduled post on the change feeds. A scheduled
-- post's insert reached nobody but its author (the row rule hid it), so at its time the server
-- announces it again as an insert, which each subscriber's re-read now lets through.

create table velmora.post_announcements (
    post_id      uuid primary key references public.posts (id) on delete cascade,
    announced_at timestamptz not null default now()
);
grant select, insert on velmora.post_announcements to service_role;

-- The families' languages that a published, live post still lacks (body, and title when it has
-- one): those of the unrestricted guardians of the live students it is for (every student
-- enrolled in the class, or the tagged ones).
create function velmora.post_translation_work(p_post uuid)
returns table (source_language text, title text, body text, targets text[])
language sql stable security definer set search_path = '' as $$
    with post as (
        select p.* from public.posts p
         where p.id = p_post and p.deleted_at is null and p.published_at <= now()
    ), students as (
        select e.student_id from post p join public.class_enrollments e on e.class_id = p.class_id
         where p.audience = 'class'
        union
        select t.student_id from post p join public.post_tags t on t.post_id = p.id
         where p.audience = 'tagged'
    ), languages as (
        select distinct private.reading_language(pr.preferred_language) as code
          from students s
          join public.students st on st.id = s.student_id and st.archived_at is null
          join public.student_guardians g on g.student_id = s.student_id and not g.access_restricted
          join public.profiles pr on pr.id = g.user_id
    )
    select private.reading_language(p.source_language), p.title, p.body,
           coalesce((select array_agg(l.code order by l.code) from languages l
                      where l.code <> private.reading_language(p.source_language)
                        and not (coalesce(p.translations, '{}') ? l.code
                                 and (p.title is null
                                      or coalesce(p.translations, '{}') ? ('title:' || l.code)))),
                    '{}')
      from post p
$$;

-- Merges translations ({code: body, "title:"+code: title}) into a post.
create function velmora.store_post_translations(p_post uuid, p_translations jsonb)
returns void
language plpgsql security definer set search_path = '' as $$
begin
    if jsonb_typeof(p_translations) <> 'object' then
        raise exception 'translations must be an object';
    end if;
    update public.posts set translations = coalesce(translations, '{}') || p_translations
     where id = p_post;
end
$$;

-- Announces a post that has gone out as an insert on the change feeds, once: true when this
-- call did it. The notice is sent when the calling transaction commits, with the mark.
create function velmora.announce_post(p_post uuid)
returns boolean
language plpgsql security definer set search_path = '' as $$
declare
    p public.posts%rowtype;
begin
    select * into p from public.posts
     where id = p_post and deleted_at is null and published_at <= now();
    if p.id is null then
        return false;
    end if;
    insert into velmora.post_announcements (post_id) values (p.id) on conflict do nothing;
    if not found then
        return false;
    end if;
    perform pg_notify('velmora_changes', jsonb_build_object(
        'schema', 'public', 'table', 'posts', 'type', 'INSERT',
        'key', jsonb_build_object('id', p.id), 'filters', jsonb_build_object('org_id', p.org_id),
        'at', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'))::text);
    return true;
end
$$;

revoke all on function velmora.post_translation_work(uuid),
                       velmora.store_post_translations(uuid, jsonb),
                       velmora.announce_post(uuid) from public;
grant execute on function velmora.post_translation_work(uuid),
                          velmora.store_post_translations(uuid, jsonb),
                          velmora.announce_post(uuid) to service_role;
