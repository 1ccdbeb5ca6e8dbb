-- Class updates: posts that staff send to the families of one class, their photos, the
-- students tagged in them, and what families do with them (acknowledge, react, see).
--
-- Who reads a post is decided here and nowhere else. Its author, while active staff of its
-- organization; once it is out (published, not cancelled): staff who see its class, and the
-- families of the class's children — every family for a post to the class, only the families
-- of the tagged children for a "tagged" post. A family reaches a post only through a child who
-- is on the roster, in a class that is not archived, and whose family access is not
-- restricted. A scheduled post is its author's alone until its time. Posts are written by create_post (0141) only; the
-- one change the page makes directly is its author cancelling it.

-- ---------------------------------------------------------------- tables

create table public.posts (
    id                   uuid primary key default gen_random_uuid(),
    org_id               uuid not null references public.organizations (id) on delete cascade,
    class_id             uuid not null references public.classes (id) on delete cascade,
    -- A deleted account's posts stay with the class, without the name.
    author_id            uuid references public.profiles (id) on delete set null,
    kind                 text not null check (kind in ('update', 'announcement', 'daily_report', 'urgent', 'praise')),
    title                text check (title is null or private.is_clean_label(title, 140)),
    body                 text not null default '' check (char_length(body) <= 8000),
    audience             text not null default 'class' check (audience in ('class', 'tagged')),
    published_at         timestamptz not null default now(),
    deleted_at           timestamptz,
    require_ack          boolean not null default false,
    no_students_pictured boolean not null default false,
    source_language      text,
    translations         jsonb check (translations is null or jsonb_typeof(translations) = 'object'),
    created_at           timestamptz not null default now(),
    -- A positive note is about one child and goes to that child's family alone.
    constraint posts_praise_is_private check (kind <> 'praise' or (audience = 'tagged' and not require_ack))
);
-- The feed: an organization's posts that are out, newest first.
create index posts_org_feed_idx on public.posts (org_id, published_at desc) where deleted_at is null;
create index posts_class_idx on public.posts (class_id, published_at desc);
-- An author's scheduled posts, and the account's posts when it is deleted.
create index posts_author_idx on public.posts (author_id, published_at);

create table public.post_media (
    id           uuid primary key default gen_random_uuid(),
    post_id      uuid not null references public.posts (id) on delete cascade,
    position     integer not null check (position between 0 and 9),
    storage_path text not null unique check (char_length(storage_path) between 1 and 1024),
    mime_type    text not null default 'image/jpeg' check (mime_type = 'image/jpeg'),
    width        integer check (width is null or width between 1 and 20000),
    height       integer check (height is null or height between 1 and 20000),
    unique (post_id, position)
);

create table public.post_tags (
    post_id    uuid not null references public.posts (id) on delete cascade,
    student_id uuid not null references public.students (id) on delete cascade,
    primary key (post_id, student_id)
);
create index post_tags_student_idx on public.post_tags (student_id) include (post_id);

create table public.post_acknowledgements (
    post_id    uuid not null references public.posts (id) on delete cascade,
    user_id    uuid not null references public.profiles (id) on delete cascade,
    created_at timestamptz not null default now(),
    primary key (post_id, user_id)
);
create index post_acknowledgements_user_idx on public.post_acknowledgements (user_id);

create table public.post_reactions (
    post_id    uuid not null references public.posts (id) on delete cascade,
    user_id    uuid not null references public.profiles (id) on delete cascade,
    -- The heart is U+2764 with the emoji variation selector, as the page sends it.
    emoji      text not null check (emoji in (U&'\2764\FE0F', U&'\+01F44D', U&'\+01F389', U&'\+01F60A', U&'\+01F44F')),
    created_at timestamptz not null default now(),
    primary key (post_id, user_id, emoji)
);
create index post_reactions_user_idx on public.post_reactions (user_id);

-- A seen mark: the first time a person had the post on their screen.
create table public.post_views (
    post_id uuid not null references public.posts (id) on delete cascade,
    user_id uuid not null references public.profiles (id) on delete cascade,
    seen_at timestamptz not null default now(),
    primary key (post_id, user_id)
);
create index post_views_user_idx on public.post_views (user_id);

-- ---------------------------------------------------------------- private helpers
-- The feed reads fifty posts with their photos, acknowledgements and reactions in one
-- statement, and every one of those rows asks whether its post may be read. Each question
-- below is a set computed once per statement and read in FROM, in PL/pgSQL so that its plan
-- is kept for the connection's life (see 0112 and 0113 for what the other shapes cost).

-- Classes all of whose posts the caller reads as staff: those they teach, and those in
-- which a student whose team they are on is enrolled. A parent who is also staff elsewhere
-- gets nothing here through their own children.
create function private.post_staff_class_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 20 as $$
begin
    return query
        select t.id from private.taught_class_ids() as t(id)
        union
        select e.class_id from public.class_enrollments e
         where e.student_id in (select s.id from private.team_student_ids() as s(id));
end
$$;

-- Live classes of the caller's own children (on the roster, access not restricted).
create function private.post_family_class_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 6 as $$
begin
    return query
        select distinct e.class_id
          from public.class_enrollments e
          join public.classes c on c.id = e.class_id and c.archived_at is null
         where e.student_id in (select ch.id from private.child_ids() as ch(id));
end
$$;

-- Posts in which one of the caller's own children is tagged.
create function private.post_child_tagged_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 50 as $$
begin
    return query
        select t.post_id from public.post_tags t
         where t.student_id in (select ch.id from private.child_ids() as ch(id));
end
$$;

-- Organizations in which the caller's own posts are theirs to read and cancel: where they
-- are active staff past the second step. A suspended author loses them with the rest.
create function private.post_author_org_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 2 as $$
begin
    return query
        select m.org_id from public.memberships m
         where m.user_id = auth.uid() and m.status = 'active' and m.role <> 'guardian'
           and private.mfa_ok(m.org_id);
end
$$;

-- Which of these posts the caller may read: the row rule of posts below, for the procedures,
-- which run as the owner and so past the rules (kept equal to it by a test). Each set is built
-- once for the whole list.
create function private.readable_posts(p_posts uuid[]) returns setof uuid
language plpgsql stable security definer set search_path = '' rows 50 as $$
begin
    return query
        select p.id from public.posts p
         where p.id = any (p_posts)
           and ((p.author_id = auth.uid() and p.org_id in (select o.id from private.post_author_org_ids() as o(id)))
                or (p.deleted_at is null and p.published_at <= now()
                    and (p.class_id in (select s.id from private.post_staff_class_ids() as s(id))
                         or (p.class_id in (select f.id from private.post_family_class_ids() as f(id))
                             and (p.audience = 'class'
                                  or p.id in (select t.id from private.post_child_tagged_ids() as t(id)))))));
end
$$;

create function private.reads_post(p_post uuid) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
    return exists (select 1 from private.readable_posts(array[p_post]));
end
$$;

-- The authors of the posts the caller may read as family, whose names the feed shows (staff
-- already see their colleagues' names).
create function private.post_author_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 20 as $$
begin
    return query
        select distinct p.author_id
          from public.posts p
         where p.class_id in (select f.id from private.post_family_class_ids() as f(id))
           and p.deleted_at is null and p.published_at <= now() and p.author_id is not null
           and (p.audience = 'class' or p.id in (select t.id from private.post_child_tagged_ids() as t(id)));
end
$$;

-- Whether the caller may post to a class: a role that may post, active in the class's
-- organization past the second step, and either teaching or supporting the (live) class —
-- its teacher, the coordinator, or on the team of a student in it — or, for a school
-- administrator, a class of their own school (to every family, without tagging anyone).
create function private.post_role_for_class(p_class uuid) returns text
language plpgsql stable security definer set search_path = '' as $$
declare
    v_role text;
begin
    select m.role into v_role
      from public.classes c
      join public.memberships m on m.org_id = c.org_id and m.user_id = auth.uid() and m.status = 'active'
     where c.id = p_class and c.archived_at is null
       and m.role in ('school_admin', 'sped_coordinator', 'case_manager', 'service_provider', 'gen_ed_teacher')
       and private.mfa_ok(c.org_id)
       and ((m.role = 'school_admin' and m.school_id is not null and m.school_id = c.school_id)
            or p_class in (select s.id from private.post_staff_class_ids() as s(id)));
    return v_role;
end
$$;

-- Only these: a grant on every function of the schema would hand back what administration
-- took from the page's role (the retention run, the inner part of the data download).
revoke all on function private.post_author_org_ids(), private.post_staff_class_ids(), private.post_family_class_ids(),
                       private.post_child_tagged_ids(), private.readable_posts(uuid[]), private.reads_post(uuid),
                       private.post_author_ids(), private.post_role_for_class(uuid) from public;
grant execute on function private.post_author_org_ids(), private.post_staff_class_ids(), private.post_family_class_ids(),
                          private.post_child_tagged_ids(), private.readable_posts(uuid[]), private.reads_post(uuid),
                          private.post_author_ids(), private.post_role_for_class(uuid) to authenticated, service_role;

-- ---------------------------------------------------------------- triggers

-- Posts follow their class into another organization (a classroom moved into a school).
create function private.posts_follow_class() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    update public.posts set org_id = new.org_id where class_id = new.id and org_id <> new.org_id;
    return null;
end
$$;
create trigger classes_posts_follow_org after update of org_id on public.classes
    for each row when (old.org_id is distinct from new.org_id)
    execute function private.posts_follow_class();

-- The page's one change to a post: its author cancels it. The time is the database's, and a
-- cancelled post stays cancelled (its publishing job is gone with the cancellation).
create function private.posts_cancel_only() returns trigger
language plpgsql set search_path = '' as $$
begin
    if current_user not in ('authenticated', 'anon') then
        return new;
    end if;
    if old.deleted_at is not null then
        if new.deleted_at is distinct from old.deleted_at then
            raise exception 'This update was already cancelled.';
        end if;
        return new;
    end if;
    if new.deleted_at is not null then
        new.deleted_at := now();
    end if;
    return new;
end
$$;
create trigger posts_cancel_only before update on public.posts
    for each row execute function private.posts_cancel_only();

-- A scheduled post that is cancelled no longer waits to be published.
create function private.posts_drop_publish_job() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    delete from velmora.jobs j
     where j.kind = 'posts.publish' and j.state = 'queued' and j.payload ->> 'postId' = new.id::text;
    return null;
end
$$;
create trigger posts_drop_publish_job after update of deleted_at on public.posts
    for each row when (old.deleted_at is null and new.deleted_at is not null)
    execute function private.posts_drop_publish_job();

-- Reacting twice with the same emoji keeps the one reaction (a double tap, a second device)
-- instead of failing on the key, and an emoji outside the five is refused in words.
create function private.post_reactions_check() returns trigger
language plpgsql set search_path = '' as $$
begin
    if current_user not in ('authenticated', 'anon') then
        return new;
    end if;
    if new.emoji is null
       or new.emoji not in (U&'\2764\FE0F', U&'\+01F44D', U&'\+01F389', U&'\+01F60A', U&'\+01F44F') then
        raise exception 'React with one of ❤️ 👍 🎉 😊 👏.';
    end if;
    -- Only the caller's own reactions, read under the rules: nothing about anyone else's.
    if new.user_id = auth.uid()
       and exists (select 1 from public.post_reactions r
                    where r.post_id = new.post_id and r.user_id = new.user_id and r.emoji = new.emoji) then
        return null;
    end if;
    return new;
end
$$;
create trigger post_reactions_check before insert on public.post_reactions
    for each row execute function private.post_reactions_check();

revoke all on function private.posts_follow_class(), private.posts_cancel_only(),
                       private.posts_drop_publish_job(), private.post_reactions_check() from public;

-- ---------------------------------------------------------------- row rules

alter table public.posts enable row level security;
alter table public.post_media enable row level security;
alter table public.post_tags enable row level security;
alter table public.post_acknowledgements enable row level security;
alter table public.post_reactions enable row level security;
alter table public.post_views enable row level security;

-- The same rule as private.readable_posts.
create policy posts_select on public.posts for select to authenticated
    using ((author_id = (select auth.uid())
            and org_id = any (array(select o.id from private.post_author_org_ids() as o(id))))
           or (deleted_at is null and published_at <= now()
               and (class_id in (select s.id from private.post_staff_class_ids() as s(id))
                    or (class_id in (select f.id from private.post_family_class_ids() as f(id))
                        and (audience = 'class'
                             or id in (select t.id from private.post_child_tagged_ids() as t(id)))))));
create policy posts_cancel on public.posts for update to authenticated
    using (author_id = (select auth.uid())
           and org_id = any (array(select o.id from private.post_author_org_ids() as o(id))))
    with check (author_id = (select auth.uid()));

-- The rows of a post are read under the post's own rule: the look-up of the post below is
-- itself filtered by it.
create policy post_media_select on public.post_media for select to authenticated
    using (exists (select 1 from public.posts p where p.id = post_media.post_id));

create policy post_reactions_select on public.post_reactions for select to authenticated
    using (exists (select 1 from public.posts p where p.id = post_reactions.post_id));
create policy post_reactions_insert on public.post_reactions for insert to authenticated
    with check (user_id = (select auth.uid())
                and exists (select 1 from public.posts p
                             where p.id = post_reactions.post_id
                               and p.deleted_at is null and p.published_at <= now()));
create policy post_reactions_delete on public.post_reactions for delete to authenticated
    using (user_id = (select auth.uid()));

-- Staff who see the class see who acknowledged; a family sees its own acknowledgement.
create policy post_acknowledgements_select on public.post_acknowledgements for select to authenticated
    using (exists (select 1 from public.posts p
                    where p.id = post_acknowledgements.post_id
                      and (post_acknowledgements.user_id = (select auth.uid())
                           or p.class_id in (select s.id from private.post_staff_class_ids() as s(id)))));

-- Staff who see the class see every tag; a family sees only its own children's, never which
-- other children were in a post.
create policy post_tags_select on public.post_tags for select to authenticated
    using (exists (select 1 from public.posts p
                    where p.id = post_tags.post_id
                      and (p.class_id in (select s.id from private.post_staff_class_ids() as s(id))
                           or post_tags.student_id in (select ch.id from private.child_ids() as ch(id)))));

create policy post_views_select on public.post_views for select to authenticated
    using (user_id = (select auth.uid()));

-- Families see the names of the staff whose posts they read.
alter policy profiles_select on public.profiles
    using (id = (select auth.uid())
           or id in (select f.id from private.family_profile_ids() as f(id))
           or id in (select t.id from private.team_profile_ids() as t(id))
           or id in (select c.id from private.colleague_ids() as c(id))
           or id in (select p.id from private.conversation_partner_ids() as p(id))
           or id in (select a.id from private.post_author_ids() as a(id)));

-- ---------------------------------------------------------------- column grants

revoke all on public.posts, public.post_media, public.post_tags, public.post_acknowledgements,
              public.post_reactions, public.post_views from anon, authenticated;
grant select on public.posts, public.post_media, public.post_tags, public.post_acknowledgements,
                public.post_reactions, public.post_views to authenticated;
grant update (deleted_at) on public.posts to authenticated;
grant insert (post_id, user_id, emoji), delete on public.post_reactions to authenticated;
grant all on public.posts, public.post_media, public.post_tags, public.post_acknowledgements,
             public.post_reactions, public.post_views to service_role;

-- ---------------------------------------------------------------- change feeds

-- desktop-notify:<org> follows new posts; each subscriber's re-read under the rule above
-- decides who hears of one, so a scheduled post reaches no family when it is written.
select velmora.publish_changes('public.posts', array['org_id']);
