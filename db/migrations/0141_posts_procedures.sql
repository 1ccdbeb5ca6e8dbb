-- The class updates' procedures: writing a post with its photos and tags (the photo consent
-- rule applied again here, whatever the page decided), scheduling it, acknowledging it,
-- marking posts seen, and how many families a post reached. Each checks its caller itself
-- and refuses in words (P0001) before anything is written.

-- ---------------------------------------------------------------- photo consent

-- The photo consent rule of the page (checkMediaConsent), so that a post the page would stop
-- is stopped here too: a photo seen by other families needs every tagged child's consent; a
-- photo sent privately to one child's family needs none; a photo for the whole class with
-- nobody tagged needs the author's word that nobody can be recognized in it. Returns null
-- when the photos may go, else the refusal in the page's words.
create function private.media_consent_refusal(p_subjects jsonb, p_audience text, p_has_media boolean,
                                              p_no_students_pictured boolean)
returns text
language plpgsql immutable set search_path = '' as $$
declare
    tagged integer := jsonb_array_length(coalesce(p_subjects, '[]'));
    blocked text[];
    verb text;
begin
    if not p_has_media then
        return null;
    end if;
    select coalesce(array_agg(s ->> 'name' order by o), '{}') into blocked
      from jsonb_array_elements(coalesce(p_subjects, '[]')) with ordinality as x(s, o)
     where coalesce(s ->> 'consent', '') <> 'granted';
    verb := case when cardinality(blocked) = 1 then 'doesn’t' else 'don’t' end;
    if p_audience = 'tagged' then
        if tagged > 1 and cardinality(blocked) > 0 then
            return format('Every tagged family sees all of these photos: %s %s have photo consent. '
                          'Send a separate post to each family instead.', array_to_string(blocked, ', '), verb);
        end if;
        return null;
    end if;
    if tagged = 0 and not coalesce(p_no_students_pictured, false) then
        return 'Tag every student in the photos so their photo consent can be checked, '
               'or confirm that no student can be recognized in these photos.';
    end if;
    if cardinality(blocked) > 0 then
        return format('Can’t share these photos with the whole class: %s %s have photo consent. '
                      'Switch to “Only tagged students’ families” to send privately.',
                      array_to_string(blocked, ', '), verb);
    end if;
    return null;
end
$$;

-- ---------------------------------------------------------------- create_post

-- Everything of a post is written in this one call, or nothing is: the post, its photos in
-- the order given and its tags. A scheduled post gets a job that publishes it at its time
-- (its notification and translations go out then); an immediate one is handed to on-content
-- by the page.
create function public.create_post(p_class uuid, p_kind text, p_body text, p_title text default null,
                                   p_audience text default 'class', p_tagged uuid[] default '{}',
                                   p_media jsonb default '[]', p_require_ack boolean default false,
                                   p_no_students_pictured boolean default false,
                                   p_publish_at timestamptz default null)
returns uuid
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    cls public.classes%rowtype;
    v_role text;
    v_title text;
    v_body text := private.trim_label(coalesce(p_body, ''));
    v_media jsonb := coalesce(p_media, '[]');
    v_media_count integer;
    v_tagged uuid[];
    v_subjects jsonb;
    v_refusal text;
    v_prefix text;
    v_bad_path text;
    v_published_at timestamptz := now();
    v_new uuid;
begin
    select * into cls from public.classes c where c.id = p_class;
    v_role := private.post_role_for_class(p_class);
    if cls.id is null or v_role is null then
        raise exception 'You can post updates only to classes you teach or support.' using errcode = '42501';
    end if;

    if p_kind is null or p_kind not in ('update', 'announcement', 'daily_report', 'urgent', 'praise') then
        raise exception 'Choose the kind of post: update, announcement, daily report, urgent or positive note.';
    end if;
    if p_audience is null or p_audience not in ('class', 'tagged') then
        raise exception 'Choose who should see it: every family in the class, or only the tagged students’ families.';
    end if;
    v_title := private.require_label(p_title, 'title', 140, false);
    if char_length(v_body) > 8000 then
        raise exception 'Keep the message to 8000 characters or fewer.';
    end if;

    -- Photos: at most ten, each a JPEG the caller uploaded to this class's folder, once.
    if jsonb_typeof(v_media) <> 'array'
       or exists (select 1 from jsonb_array_elements(v_media) as m(item)
                   where jsonb_typeof(m.item) <> 'object' or jsonb_typeof(m.item -> 'path') <> 'string'
                      or coalesce(m.item ->> 'mime', 'image/jpeg') <> 'image/jpeg'
                      or (m.item ? 'width' and not private.is_pixel_size(m.item -> 'width'))
                      or (m.item ? 'height' and not private.is_pixel_size(m.item -> 'height'))) then
        raise exception 'The photos couldn’t be read. Add them again and send.';
    end if;
    v_media_count := jsonb_array_length(v_media);
    if v_media_count > 10 then
        raise exception 'A post can have at most 10 photos.';
    end if;
    v_prefix := cls.org_id::text || '/' || cls.id::text || '/';
    select m.item ->> 'path' into v_bad_path
      from jsonb_array_elements(v_media) as m(item)
     where left(m.item ->> 'path', char_length(v_prefix)) <> v_prefix
        or position('/' in substr(m.item ->> 'path', char_length(v_prefix) + 1)) > 0
        or not exists (select 1 from storage.objects o
                        where o.bucket_id = 'post-media' and o.name = m.item ->> 'path' and o.owner = uid)
     limit 1;
    if v_bad_path is not null then
        raise exception 'A photo wasn’t uploaded to this class. Add the photos again and send.';
    end if;
    if (select count(distinct m.item ->> 'path') from jsonb_array_elements(v_media) as m(item)) <> v_media_count then
        raise exception 'Each photo can be added to a post only once.';
    end if;
    if exists (select 1 from jsonb_array_elements(v_media) as m(item)
                 join public.post_media pm on pm.storage_path = m.item ->> 'path') then
        raise exception 'A photo already belongs to another update. Add it again to use it here.';
    end if;

    if v_body = '' and v_media_count = 0 then
        raise exception 'Add a message or at least one photo.';
    end if;

    -- Tags: students of this class who are on the roster and whom the caller works with (the
    -- composer offers no one else). One answer for every other id, so that a refusal says
    -- nothing about whose id it was.
    select coalesce(array_agg(distinct t), '{}') into v_tagged from unnest(coalesce(p_tagged, '{}')) as t where t is not null;
    if v_role = 'school_admin' and (p_audience <> 'class' or cardinality(v_tagged) > 0) then
        raise exception 'As a school administrator you post to every family of the class, without tagging students.';
    end if;
    if exists (select 1 from unnest(v_tagged) as t
                where private.staff_role_for(t) is null
                   or not exists (select 1 from public.class_enrollments e
                                    join public.students s on s.id = e.student_id and s.archived_at is null
                                   where e.class_id = cls.id and e.student_id = t)) then
        raise exception 'Tag only students who are currently in this class.';
    end if;
    if p_audience = 'tagged' and cardinality(v_tagged) = 0 then
        raise exception 'Tag at least one student whose family should see it.';
    end if;
    if p_kind = 'praise' and (p_audience <> 'tagged' or cardinality(v_tagged) <> 1 or v_media_count > 0
                              or coalesce(p_require_ack, false)) then
        raise exception 'A positive note goes to one student’s family: tag one student, without photos or acknowledgement.';
    end if;

    select coalesce(jsonb_agg(jsonb_build_object('name', coalesce(s.preferred_name, s.first_name),
                                                 'consent', s.media_consent)
                              order by s.last_name, s.first_name, s.id), '[]')
      into v_subjects
      from public.students s where s.id = any (v_tagged);
    v_refusal := private.media_consent_refusal(v_subjects, p_audience, v_media_count > 0, p_no_students_pictured);
    if v_refusal is not null then
        raise exception '%', v_refusal;
    end if;

    -- A time a little in the past (the page's clock against ours) goes out now.
    if p_publish_at is not null then
        if p_publish_at < now() - interval '1 minute' then
            raise exception 'Pick a time at least a few minutes from now.';
        end if;
        if p_publish_at > now() + interval '1 year' then
            raise exception 'Pick a time within the next year.';
        end if;
        v_published_at := greatest(p_publish_at, now());
    end if;

    insert into public.posts (org_id, class_id, author_id, kind, title, body, audience, published_at,
                              require_ack, no_students_pictured, source_language)
    values (cls.org_id, cls.id, uid, p_kind, v_title, v_body, p_audience, v_published_at,
            coalesce(p_require_ack, false),
            coalesce(p_no_students_pictured, false) and cardinality(v_tagged) = 0 and v_media_count > 0,
            private.reading_language((select p.preferred_language from public.profiles p where p.id = uid)))
    returning id into v_new;

    insert into public.post_media (post_id, position, storage_path, mime_type, width, height)
    select v_new, (m.ord - 1)::integer, m.item ->> 'path', 'image/jpeg',
           (m.item ->> 'width')::integer, (m.item ->> 'height')::integer
      from jsonb_array_elements(v_media) with ordinality as m(item, ord);
    insert into public.post_tags (post_id, student_id) select v_new, t from unnest(v_tagged) as t;

    if p_publish_at is not null then
        perform velmora.enqueue_job('posts.publish', jsonb_build_object('postId', v_new), v_published_at);
    end if;
    return v_new;
end
$$;

-- A photo's width or height as the page sends it: a whole number of pixels.
create function private.is_pixel_size(p_value jsonb) returns boolean
language sql immutable set search_path = '' as $$
    select jsonb_typeof(p_value) = 'null'
        or (jsonb_typeof(p_value) = 'number' and (p_value #>> '{}') ~ '^[0-9]{1,5}$'
            and (p_value #>> '{}')::integer between 1 and 20000)
$$;

-- ---------------------------------------------------------------- acknowledge_post

-- A family member confirms they read an update that asks for it; asking again changes
-- nothing. Families only: staff see who acknowledged, and their own would count as a family.
create function public.acknowledge_post(p_post uuid)
returns void
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
    p public.posts%rowtype;
begin
    select * into p from public.posts where id = p_post;
    if p.id is null or p.deleted_at is not null or p.published_at > now()
       or not (p.class_id in (select f.id from private.post_family_class_ids() as f(id))
               and (p.audience = 'class' or p.id in (select t.id from private.post_child_tagged_ids() as t(id)))) then
        raise exception 'This update isn’t available to you.';
    end if;
    if not p.require_ack then
        raise exception 'This update doesn’t ask for a confirmation.';
    end if;
    insert into public.post_acknowledgements (post_id, user_id) values (p.id, uid)
    on conflict (post_id, user_id) do nothing;
end
$$;

-- ---------------------------------------------------------------- mark_posts_seen

-- Records that the caller had these posts on screen; ids they may not read are passed over,
-- and a post keeps the time it was first seen.
create function public.mark_posts_seen(p_posts uuid[])
returns void
language plpgsql security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
begin
    if cardinality(coalesce(p_posts, '{}')) > 200 then
        raise exception 'Mark at most 200 updates as seen at once.';
    end if;
    insert into public.post_views (post_id, user_id)
    select p.id, uid from public.posts p
     where p.id in (select r.id from private.readable_posts(coalesce(p_posts, '{}')) as r(id))
       and p.deleted_at is null and p.published_at <= now()
    on conflict (post_id, user_id) do nothing;
end
$$;

-- ---------------------------------------------------------------- post_reach

-- For each post the caller reads as its author or as staff of its class: how many families
-- it is meant for and how many of them have seen it. A family is a student on the roster in
-- the post's audience (the class's students, or the tagged ones still in the class) with at
-- least one family member who may read it; it has seen the post when any of them has.
create function public.post_reach(p_posts uuid[])
returns table (post_id uuid, families integer, seen integer)
language plpgsql stable security definer set search_path = '' as $$
declare
    uid uuid := private.require_user();
begin
    if cardinality(coalesce(p_posts, '{}')) > 200 then
        raise exception 'Ask for at most 200 updates at once.';
    end if;
    return query
        with mine as (
            select p.* from public.posts p
             where p.id = any (p_posts)
               and ((p.author_id = uid and p.org_id in (select o.id from private.post_author_org_ids() as o(id)))
                    or p.class_id in (select s.id from private.post_staff_class_ids() as s(id)))
        ), audience as (
            select p.id as post_id, e.student_id, p.org_id
              from mine p
              join public.class_enrollments e on e.class_id = p.class_id
              join public.students s on s.id = e.student_id and s.archived_at is null
             where p.audience = 'class'
                or exists (select 1 from public.post_tags t where t.post_id = p.id and t.student_id = e.student_id)
        ), reached as (
            select a.post_id, a.student_id,
                   bool_or(exists (select 1 from public.post_views v
                                    where v.post_id = a.post_id and v.user_id = g.user_id)) as has_seen
              from audience a
              join public.student_guardians g on g.student_id = a.student_id and not g.access_restricted
              join public.memberships m on m.org_id = a.org_id and m.user_id = g.user_id and m.status = 'active'
             group by a.post_id, a.student_id
        )
        select mine.id, count(r.student_id)::integer, (count(r.student_id) filter (where r.has_seen))::integer
          from mine left join reached r on r.post_id = mine.id
         group by mine.id;
end
$$;

revoke all on function public.create_post(uuid, text, text, text, text, uuid[], jsonb, boolean, boolean, timestamptz),
                       public.acknowledge_post(uuid), public.mark_posts_seen(uuid[]),
                       public.post_reach(uuid[]) from public, anon;
grant execute on function public.create_post(uuid, text, text, text, text, uuid[], jsonb, boolean, boolean, timestamptz),
                          public.acknowledge_post(uuid), public.mark_posts_seen(uuid[]),
                          public.post_reach(uuid[]) to authenticated;
revoke all on function private.media_consent_refusal(jsonb, text, boolean, boolean),
                       private.is_pixel_size(jsonb) from public;
grant execute on function private.media_consent_refusal(jsonb, text, boolean, boolean),
                          private.is_pixel_size(jsonb) to authenticated, service_role;
