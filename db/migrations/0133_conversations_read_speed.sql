-- Conversations: a family member's conversations, read without going through child_ids().
--
-- Every live change to a message is re-read as each subscriber, so this function runs once
-- per family member per message. The outer query already holds the member's active
-- membership in the conversation's organization and its MFA check; child_ids() checked both
-- again for every child. The family's link to the conversation's student is now read
-- directly, with the same conditions: the student live, in the conversation's organization,
-- and the link not restricted.

-- ---------------------------------------------------------------- private helpers

create or replace function private.my_conversation_ids() returns setof uuid
language plpgsql stable security definer set search_path = '' rows 50 as $$
begin
    return query
        select cm.conversation_id
          from public.conversation_members cm
          join public.conversations c on c.id = cm.conversation_id
          join public.memberships m on m.org_id = c.org_id and m.user_id = cm.user_id and m.status = 'active'
         where cm.user_id = auth.uid()
           and private.mfa_ok(c.org_id)
           and (m.role <> 'guardian'
                or exists (select 1
                             from public.student_guardians g
                             join public.students s on s.id = g.student_id
                            where g.student_id = c.student_id
                              and g.user_id = cm.user_id
                              and not g.access_restricted
                              and s.archived_at is null
                              and s.org_id = c.org_id));
end
$$;
