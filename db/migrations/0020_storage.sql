-- File storage: buckets and the object catalogue. File bytes live in the server's
-- file backend; this schema decides who may see, add and remove them (row rules on
-- storage.objects), and each bucket row carries its own size and type limits.
create schema if not exists storage;

create table storage.buckets (
    id                 text primary key,
    name               text not null unique,
    public             boolean not null default false,
    -- null = the server's global limit; checked before the body is read.
    file_size_limit    bigint check (file_size_limit is null or file_size_limit > 0),
    -- null = any type. The server sniffs the content and never trusts the declared type alone.
    allowed_mime_types text[],
    -- longest signed link the server hands out for this bucket, in seconds.
    signed_url_max_ttl integer not null default 604800 check (signed_url_max_ttl > 0),
    created_at         timestamptz not null default now(),
    updated_at         timestamptz not null default now()
);

create table storage.objects (
    id               uuid primary key default gen_random_uuid(),
    bucket_id        text not null references storage.buckets (id),
    name             text not null check (name <> '' and length(name) <= 1024),
    owner            uuid default auth.uid(),
    created_at       timestamptz not null default now(),
    updated_at       timestamptz not null default now(),
    last_accessed_at timestamptz not null default now(),
    -- {size, mimetype, eTag, cacheControl, lastModified, contentLength, httpStatusCode}
    metadata         jsonb,
    user_metadata    jsonb,
    path_tokens      text[] generated always as (string_to_array(name, '/')) stored,
    unique (bucket_id, name)
);
create index objects_bucket_prefix on storage.objects (bucket_id, name text_pattern_ops);

-- Folder segments of an object name, e.g. storage.foldername('u1/l2/a.pdf') = {u1,l2}.
create function storage.foldername(name text) returns text[]
language sql immutable strict as $$
    select (string_to_array(name, '/'))[1:greatest(cardinality(string_to_array(name, '/')) - 1, 0)]
$$;

create function storage.filename(name text) returns text
language sql immutable strict as $$
    select (string_to_array(name, '/'))[cardinality(string_to_array(name, '/'))]
$$;

create function storage.extension(name text) returns text
language sql immutable strict as $$
    select case when storage.filename(name) like '%.%'
                then lower(regexp_replace(storage.filename(name), '^.*\.', '')) else '' end
$$;

alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;

create policy buckets_readable on storage.buckets for select using (true);

-- Baseline rules. Features that link objects to their own rows (a post's photos, a
-- bought listing's files) add their own select policies beside these.
create policy objects_read_public_or_own on storage.objects for select
    using (owner = auth.uid()
           or exists (select 1 from storage.buckets b where b.id = bucket_id and b.public));

-- Marketplace objects live under the uploader's own id; everything else only needs an owner.
create policy objects_insert_own on storage.objects for insert to authenticated
    with check (owner = auth.uid()
                and (bucket_id not in ('marketplace-covers', 'marketplace-files')
                     or (storage.foldername(name))[1] = auth.uid()::text));

create policy objects_delete_own on storage.objects for delete to authenticated
    using (owner = auth.uid());

grant usage on schema storage to anon, authenticated, service_role;
grant select on storage.buckets to anon, authenticated;
grant select on storage.objects to anon, authenticated;
grant insert, delete on storage.objects to authenticated;
grant all on storage.buckets, storage.objects to service_role;

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types, signed_url_max_ttl) values
    ('post-media', 'post-media', false, 10485760, array['image/jpeg'], 3600),
    ('marketplace-covers', 'marketplace-covers', true, 5242880,
     array['image/png', 'image/jpeg', 'image/webp'], 3600),
    ('marketplace-files', 'marketplace-files', false, 104857600,
     array['application/pdf',
           'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
           'application/vnd.openxmlformats-officedocument.presentationml.presentation',
           'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
           'image/png', 'image/jpeg', 'application/zip',
           -- the page falls back to this when the picker names no type; the content
           -- is still sniffed and must be one of the types above
           'application/octet-stream'], 600);
