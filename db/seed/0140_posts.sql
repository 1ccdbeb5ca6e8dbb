-- Demo class updates: a week of posts of the demo teacher in both demo classes, some with
-- photos, one daily report and one positive note just for Mateo's family, one urgent notice,
-- and one announcement scheduled for tomorrow morning; acknowledgements, reactions and seen
-- marks from the demo family and a few others. Some posts carry their Spanish translation.
--
-- Photos are catalogue rows of post-media under <org>/<class>/<fixed id>.jpg; the server
-- draws the picture (shapes and colours, no people) for a demo row whose file is missing.
-- Made once: a district whose classes already have posts is left as it is.
do $$
declare
    v_org uuid;
    v_teacher uuid;
    v_zone text;
    v_room12 uuid;
    v_reading uuid;
    v_family uuid;
    v_post uuid;
    v_class uuid;
    p record;
    i integer;
begin
    select o.id into v_org from public.organizations o
     where o.name = 'Springfield Demo District' and o.kind = 'district';
    select u.id into v_teacher from auth.users u where u.email = 'teacher@springfield-demo.test';
    select c.id into v_room12 from public.classes c where c.org_id = v_org and c.name = 'Room 12 Resource';
    select c.id into v_reading from public.classes c where c.org_id = v_org and c.name = 'Reading Group B';
    if v_org is null or v_teacher is null or v_room12 is null or v_reading is null
       or exists (select 1 from public.posts x where x.org_id = v_org) then
        return;
    end if;
    select coalesce((select s.time_zone from public.schools s where s.org_id = v_org order by s.created_at limit 1),
                    'America/Chicago') into v_zone;
    select u.id into v_family from auth.users u where u.email = 'family@springfield-demo.test';

    -- class, kind, title, body, audience, tagged (first names), photos (fixed ids), ack,
    -- nobody pictured, when (relative to now; the scheduled one is set below), Spanish
    for p in
        select * from (values
            ('room12', 'update', null::text,
             'We started our butterfly unit! Every student planted milkweed seeds and we will watch the caterpillars grow over the next weeks.',
             'class', array['Mateo', 'Aaliyah'], array['5eed0140-0000-4000-8000-000000000001', '5eed0140-0000-4000-8000-000000000002'],
             false, false, interval '6 days 5 hours',
             '¡Empezamos nuestra unidad de mariposas! Cada estudiante sembró semillas de algodoncillo y veremos crecer a las orugas en las próximas semanas.',
             null::text),
            ('room12', 'announcement', 'Picture day is Thursday',
             'School pictures are on Thursday morning. Order forms went home in backpacks today. Please return them by Wednesday.',
             'class', array[]::text[], array[]::text[], true, false, interval '5 days 6 hours',
             'Las fotos escolares son el jueves por la mañana. Hoy se enviaron los formularios de pedido en las mochilas. Por favor, devuélvanlos antes del miércoles.',
             'El día de fotos es el jueves'),
            ('reading', 'update', null,
             'Our new reading corner is ready: beanbags, a rug and forty new picture books from the library.',
             'class', array[]::text[], array['5eed0140-0000-4000-8000-000000000003'], false, true, interval '4 days 4 hours',
             null, null),
            ('room12', 'daily_report', null,
             'Mateo had a calm morning and finished all of his reading work. He ate most of his lunch and loved painting in art.',
             'tagged', array['Mateo'], array['5eed0140-0000-4000-8000-000000000004'], false, false, interval '3 days 3 hours',
             'Mateo tuvo una mañana tranquila y terminó todo su trabajo de lectura. Comió casi todo su almuerzo y le encantó pintar en arte.',
             null),
            ('room12', 'praise', null,
             'Mateo helped a classmate find the right page during reading today without being asked. So kind!',
             'tagged', array['Mateo'], array[]::text[], false, false, interval '2 days 2 hours',
             null, null),
            ('room12', 'urgent', 'Early dismissal on Friday',
             'Because of the storm warning, school lets out at 12:30 on Friday. Buses leave at 12:40.',
             'class', array[]::text[], array[]::text[], true, false, interval '1 day 7 hours',
             'Debido a la alerta de tormenta, la escuela termina a las 12:30 el viernes. Los autobuses salen a las 12:40.',
             'Salida temprano el viernes'),
            ('reading', 'announcement', 'Book fair next week',
             'The book fair opens Monday in the library. Every student will get a free book to take home.',
             'class', array[]::text[], array[]::text[], false, false, interval '3 hours',
             null, null),
            ('room12', 'update', null,
             'Building towers in math today: who can make the tallest one with twenty blocks?',
             'class', array['Ethan', 'Noah', 'Aaliyah'],
             array['5eed0140-0000-4000-8000-000000000005', '5eed0140-0000-4000-8000-000000000006',
                   '5eed0140-0000-4000-8000-000000000007'],
             false, false, interval '1 hour',
             null, null),
            ('room12', 'announcement', 'Science museum trip',
             'We visit the science museum next Tuesday. Please send a packed lunch and a water bottle.',
             'class', array[]::text[], array[]::text[], true, false, null,
             'El próximo martes visitamos el museo de ciencias. Por favor, envíen un almuerzo y una botella de agua.',
             'Excursión al museo de ciencias')
        ) as t(class, kind, title, body, audience, tagged, photos, ack, nobody_pictured, ago, body_es, title_es)
    loop
        v_class := case p.class when 'room12' then v_room12 else v_reading end;
        insert into public.posts (org_id, class_id, author_id, kind, title, body, audience, published_at,
                                  require_ack, no_students_pictured, source_language, translations, created_at)
        values (v_org, v_class, v_teacher, p.kind, p.title, p.body, p.audience,
                -- the scheduled one goes out tomorrow at 7:30 in the school's time zone
                coalesce(now() - p.ago, ((now() at time zone v_zone)::date + 1 + time '07:30') at time zone v_zone),
                p.ack, p.nobody_pictured, 'en',
                case when p.body_es is not null
                     then jsonb_build_object('es', p.body_es)
                          || case when p.title_es is not null then jsonb_build_object('title:es', p.title_es)
                                  else '{}' end end,
                coalesce(now() - p.ago, now()))
        returning id into v_post;

        insert into public.post_tags (post_id, student_id)
        select v_post, s.id from public.students s
          join public.class_enrollments e on e.student_id = s.id and e.class_id = v_class
         where s.org_id = v_org and coalesce(s.preferred_name, s.first_name) = any (p.tagged);

        for i in 1 .. coalesce(array_length(p.photos, 1), 0) loop
            insert into storage.objects (bucket_id, name, owner, metadata, created_at, updated_at)
            values ('post-media', v_org || '/' || v_class || '/' || p.photos[i] || '.jpg', v_teacher,
                    jsonb_build_object('mimetype', 'image/jpeg', 'cacheControl', 'max-age=3600', 'httpStatusCode', 200),
                    coalesce(now() - p.ago, now()), coalesce(now() - p.ago, now()))
            on conflict (bucket_id, name) do nothing;
            insert into public.post_media (post_id, position, storage_path, mime_type, width, height)
            values (v_post, i - 1, v_org || '/' || v_class || '/' || p.photos[i] || '.jpg', 'image/jpeg', 1600, 1200);
        end loop;

        if p.ago is null then
            perform velmora.enqueue_job('posts.publish', jsonb_build_object('postId', v_post),
                                        (select x.published_at from public.posts x where x.id = v_post));
        end if;
    end loop;

    -- What families did with the posts that are out: the demo family saw everything of
    -- Mateo's classes, confirmed the announcements and reacted; other families too, a little.
    insert into public.post_views (post_id, user_id, seen_at)
    select x.id, v_family, x.published_at + interval '2 hours'
      from public.posts x
     where v_family is not null and x.class_id = v_room12 and x.published_at < now() - interval '3 hours'
       and (x.audience = 'class' or exists (select 1 from public.post_tags t join public.student_guardians g
                                               on g.student_id = t.student_id and g.user_id = v_family
                                             where t.post_id = x.id));
    insert into public.post_acknowledgements (post_id, user_id, created_at)
    select x.id, u.id, x.published_at + interval '3 hours'
      from public.posts x
      cross join auth.users u
     where x.class_id = v_room12 and x.require_ack and x.published_at < now() - interval '1 day'
       and u.email in ('family@springfield-demo.test', 'denise.johnson@family-mail.test', 'grace.park@family-mail.test');
    insert into public.post_reactions (post_id, user_id, emoji, created_at)
    select x.id, u.id, r.emoji, x.published_at + interval '4 hours'
      from (values ('family@springfield-demo.test', 'update', U&'\2764\FE0F'),
                   ('family@springfield-demo.test', 'praise', U&'\+01F389'),
                   ('family@springfield-demo.test', 'daily_report', U&'\+01F60A'),
                   ('denise.johnson@family-mail.test', 'update', U&'\+01F44F'),
                   ('grace.park@family-mail.test', 'update', U&'\+01F44D'),
                   ('tanya.williams@family-mail.test', 'update', U&'\2764\FE0F')) as r(email, kind, emoji)
      join auth.users u on u.email = r.email
      join public.posts x on x.class_id = v_room12 and x.kind = r.kind and x.published_at < now() - interval '4 hours'
    on conflict do nothing;
end
$$;
