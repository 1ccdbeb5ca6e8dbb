-- Accounts, sessions and the single-use tokens of sign-in. Owned by velmora-server's /auth/v1;
-- the application reaches users only through auth.uid() / auth.jwt() and its own profiles table.
-- Secrets are never stored as given: passwords as argon2id hashes, tokens and codes as SHA-256
-- hashes, TOTP seeds sealed with a key derived from the server secret.

create schema if not exists auth;

create table auth.users (
    id                    uuid primary key default gen_random_uuid(),
    aud                   text not null default 'authenticated',
    role                  text not null default 'authenticated',
    email                 text not null,
    encrypted_password    text,
    email_confirmed_at    timestamptz,
    confirmation_sent_at  timestamptz,
    recovery_sent_at      timestamptz,
    email_change          text,            -- the new address waiting for confirmation
    email_change_sent_at  timestamptz,
    invited_at            timestamptz,
    last_sign_in_at       timestamptz,
    raw_app_meta_data     jsonb not null default '{"provider":"email","providers":["email"]}',
    raw_user_meta_data    jsonb not null default '{}',
    banned_until          timestamptz,
    is_anonymous          boolean not null default false,
    created_at            timestamptz not null default now(),
    updated_at            timestamptz not null default now(),
    constraint users_email_lower check (email = lower(email)),
    constraint users_meta_objects check (jsonb_typeof(raw_app_meta_data) = 'object'
                                         and jsonb_typeof(raw_user_meta_data) = 'object')
);
create unique index users_email_key on auth.users (email);

create table auth.sessions (
    id          uuid primary key default gen_random_uuid(),
    user_id     uuid not null references auth.users (id) on delete cascade,
    aal         text not null default 'aal1' check (aal in ('aal1', 'aal2')),
    -- [{method, timestamp}], newest first, as the access token's amr claim carries it
    amr         jsonb not null default '[]',
    factor_id   uuid,
    user_agent  text,
    ip          inet,
    created_at  timestamptz not null default now(),
    updated_at  timestamptz not null default now(),
    refreshed_at timestamptz
);
create index sessions_user_idx on auth.sessions (user_id);

-- One row per refresh token ever issued. A used token keeps its row (rotated_at set) so that a
-- second presentation can be recognised: briefly as a harmless retry, later as theft. The
-- successor is derived from the used token and `successor_nonce` with the server key, so the
-- current token can be handed out again without ever being stored.
create table auth.refresh_tokens (
    id               bigint generated always as identity primary key,
    token_hash       text not null unique,
    session_id       uuid not null references auth.sessions (id) on delete cascade,
    user_id          uuid not null references auth.users (id) on delete cascade,
    parent_id        bigint references auth.refresh_tokens (id) on delete set null,
    successor_nonce  text,
    rotated_at       timestamptz,
    created_at       timestamptz not null default now()
);
create index refresh_tokens_session_idx on auth.refresh_tokens (session_id);

-- Single-use links sent by e-mail (1 hour), with the PKCE challenge of the flow that asked.
create table auth.one_time_tokens (
    id                     uuid primary key default gen_random_uuid(),
    user_id                uuid not null references auth.users (id) on delete cascade,
    token_type             text not null check (token_type in
                               ('signup', 'recovery', 'email_change', 'invite', 'magiclink')),
    token_hash             text not null unique,
    relates_to             text not null,   -- the address the link was sent to
    redirect_to            text,
    code_challenge         text,
    code_challenge_method  text check (code_challenge_method in ('s256', 'plain')),
    created_at             timestamptz not null default now(),
    expires_at             timestamptz not null,
    used_at                timestamptz
);
create index one_time_tokens_user_idx on auth.one_time_tokens (user_id, token_type);

-- Authorization codes issued by /verify (5 minutes, single use): exchanged with the PKCE verifier,
-- or redeemed as a token hash by a browser that never held the verifier.
create table auth.flow_state (
    id                     uuid primary key default gen_random_uuid(),
    user_id                uuid not null references auth.users (id) on delete cascade,
    auth_code_hash         text not null unique,
    authentication_method  text not null,
    code_challenge         text,
    code_challenge_method  text check (code_challenge_method in ('s256', 'plain')),
    created_at             timestamptz not null default now(),
    expires_at             timestamptz not null,
    used_at                timestamptz
);
create index flow_state_user_idx on auth.flow_state (user_id);

create table auth.mfa_factors (
    id               uuid primary key default gen_random_uuid(),
    user_id          uuid not null references auth.users (id) on delete cascade,
    friendly_name    text,
    factor_type      text not null check (factor_type in ('totp', 'phone', 'webauthn')),
    status           text not null default 'unverified' check (status in ('verified', 'unverified')),
    secret_sealed    text,
    last_used_step   bigint,
    created_at       timestamptz not null default now(),
    updated_at       timestamptz not null default now()
);
create index mfa_factors_user_idx on auth.mfa_factors (user_id);
create unique index mfa_factors_name_key on auth.mfa_factors (user_id, friendly_name)
    where friendly_name is not null and friendly_name <> '';

create table auth.mfa_challenges (
    id           uuid primary key default gen_random_uuid(),
    factor_id    uuid not null references auth.mfa_factors (id) on delete cascade,
    ip           inet,
    created_at   timestamptz not null default now(),
    verified_at  timestamptz
);
create index mfa_challenges_factor_idx on auth.mfa_challenges (factor_id);

-- Who did what, when and from where. Never a password, a token or a code.
create table auth.audit_log_entries (
    id          bigint generated always as identity primary key,
    user_id     uuid,
    action      text not null,
    ip          inet,
    details     jsonb not null default '{}',
    created_at  timestamptz not null default now()
);
create index audit_log_user_idx on auth.audit_log_entries (user_id, created_at desc);

-- The user object as the client library reads it, factors included (its assurance-level logic
-- depends on them).
create function auth.user_json(p_user uuid) returns jsonb
language sql stable as $$
    select jsonb_build_object(
        'id', u.id,
        'aud', u.aud,
        'role', u.role,
        'email', u.email,
        'phone', '',
        'email_confirmed_at', u.email_confirmed_at,
        'confirmed_at', u.email_confirmed_at,
        'confirmation_sent_at', u.confirmation_sent_at,
        'recovery_sent_at', u.recovery_sent_at,
        'new_email', u.email_change,
        'email_change_sent_at', u.email_change_sent_at,
        'invited_at', u.invited_at,
        'last_sign_in_at', u.last_sign_in_at,
        'app_metadata', u.raw_app_meta_data,
        'user_metadata', u.raw_user_meta_data,
        'identities', jsonb_build_array(jsonb_build_object(
            'identity_id', u.id, 'id', u.id, 'user_id', u.id, 'provider', 'email',
            'identity_data', jsonb_build_object('sub', u.id, 'email', u.email,
                                                'email_verified', u.email_confirmed_at is not null),
            'created_at', u.created_at, 'last_sign_in_at', u.last_sign_in_at,
            'updated_at', u.updated_at)),
        'factors', coalesce((
            select jsonb_agg(jsonb_build_object(
                       'id', f.id, 'friendly_name', f.friendly_name, 'factor_type', f.factor_type,
                       'status', f.status, 'created_at', f.created_at, 'updated_at', f.updated_at)
                   order by f.created_at)
            from auth.mfa_factors f where f.user_id = u.id), '[]'::jsonb),
        'is_anonymous', u.is_anonymous,
        'created_at', u.created_at,
        'updated_at', u.updated_at)
    from auth.users u where u.id = p_user
$$;

-- The tables are the server's; request roles see none of them.
revoke all on all tables in schema auth from public;
do $$
begin
    if exists (select 1 from pg_roles where rolname = 'anon') then
        execute 'revoke all on all tables in schema auth from anon, authenticated';
    end if;
end $$;
