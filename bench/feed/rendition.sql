-- A teacher of one class, who uploads the bench's photos to its folder.
insert into auth.users (id, email, raw_user_meta_data) values
  ('e0000000-0000-4000-8000-000000000011', 'bench@school.example', '{"full_name": "Bench Teacher"}');
insert into public.organizations (id, name, kind, email_domains)
  values ('e0000000-0000-4000-8000-000000000001', 'Bench School', 'school', '{school.example}');
insert into public.memberships (org_id, user_id, role)
  values ('e0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000011', 'case_manager');
insert into public.classes (id, org_id, name, school_year)
  values ('e0000000-0000-4000-8000-000000000002', 'e0000000-0000-4000-8000-000000000001', 'Bench Room', '2026-2027');
insert into public.class_staff (class_id, user_id)
  values ('e0000000-0000-4000-8000-000000000002', 'e0000000-0000-4000-8000-000000000011');
