-- Demo conversations of the demo teacher with three families: the demo family member about
-- Mateo (with a protected IEP message), Rosa Morales about Diego in Spanish (each side
-- reads the other in their own language), and Grace Park about Ethan (an urgent message).
-- Made once: a district that already has conversations is left as it is.
do $$
declare
    v_org uuid;
    v_teacher uuid;
    v_conv uuid;
    v_msg uuid;
    c record;
    m record;
begin
    select o.id into v_org from public.organizations o
     where o.name = 'Springfield Demo District' and o.kind = 'district';
    select u.id into v_teacher from auth.users u where u.email = 'teacher@springfield-demo.test';
    if v_org is null or v_teacher is null
       or exists (select 1 from public.conversations x where x.org_id = v_org) then
        return;
    end if;

    -- Rosa Morales reads and writes Spanish.
    update public.profiles p set preferred_language = 'es'
      from auth.users u where u.id = p.id and u.email = 'rosa.morales@family-mail.test';

    for c in
        select t.family_email, t.student, t.messages
          from (values
            ('family@springfield-demo.test', 'Mateo', array[
                'family|en|normal|false|3 days|Hi! Mateo said he finished his first chapter book. Is that right?|',
                'teacher|en|normal|false|3 days|He did! He read it to the class and was so proud. Keep reading with him at home.|',
                'teacher|en|iep|false|1 day|Mateo met his reading fluency goal this month (62 words per minute). I''d like to talk about the next goal at our IEP review.|',
                'family|en|normal|false|20 hours|Thank you! Tuesday after school works for us.|']),
            ('rosa.morales@family-mail.test', 'Diego', array[
                'family|es|normal|false|2 days|Buenos días. Diego tiene cita con el dentista el jueves, llegará tarde.|Good morning. Diego has a dentist appointment on Thursday, he will arrive late.',
                'teacher|en|normal|false|2 days|Thanks for letting me know! I''ll save his morning work for him.|¡Gracias por avisarme! Le guardaré el trabajo de la mañana.']),
            ('grace.park@family-mail.test', 'Ethan', array[
                'teacher|en|normal|true|5 hours|Ethan has a fever of 100.8°F. Please pick him up from the nurse''s office as soon as you can.|',
                'family|en|normal|false|4 hours|On my way, I''ll be there in 20 minutes.|'])
          ) as t(family_email, student, messages)
    loop
        insert into public.conversations (org_id, student_id, kind, created_by, created_at)
        select v_org, s.id, 'family', v_teacher, now() - interval '4 days'
          from public.students s where s.org_id = v_org and s.first_name = c.student
         limit 1
        returning id into v_conv;
        continue when v_conv is null;
        insert into public.conversation_members (conversation_id, user_id)
        select v_conv, u.id from auth.users u where u.email = c.family_email
        union all select v_conv, v_teacher;

        -- sender|language|sensitivity|urgent|age|text|translation (into the other side's language)
        for m in
            select split_part(x, '|', 1) as who, split_part(x, '|', 2) as lang, split_part(x, '|', 3) as sensitivity,
                   split_part(x, '|', 4)::boolean as urgent, split_part(x, '|', 5)::interval as age,
                   split_part(x, '|', 6) as body, nullif(split_part(x, '|', 7), '') as translation
              from unnest(c.messages) as x
        loop
            insert into public.messages (conversation_id, org_id, sender_id, body, sensitivity, urgent,
                                         source_language, translations, created_at)
            select v_conv, v_org,
                   case m.who when 'teacher' then v_teacher
                              else (select u.id from auth.users u where u.email = c.family_email) end,
                   case when m.sensitivity = 'normal' then m.body else '' end, m.sensitivity, m.urgent, m.lang,
                   case when m.translation is not null and m.sensitivity = 'normal'
                        then jsonb_build_object(case m.lang when 'es' then 'en' else 'es' end, m.translation) end,
                   now() - m.age
            returning id into v_msg;
            if m.sensitivity <> 'normal' then
                insert into public.sensitive_message_bodies (message_id, body) values (v_msg, m.body);
            end if;
            update public.conversations set last_message_at = now() - m.age, last_message_id = v_msg where id = v_conv;
        end loop;

        -- The teacher has read everything but the family's last message; the family all.
        update public.conversation_members cm
           set last_read_at = case when cm.user_id = v_teacher
                                   then (select max(x.created_at) from public.messages x
                                          where x.conversation_id = v_conv and x.sender_id = v_teacher)
                                   else now() - interval '1 hour' end
         where cm.conversation_id = v_conv;
    end loop;
end
$$;
