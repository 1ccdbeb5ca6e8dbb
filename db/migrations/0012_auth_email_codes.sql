-- Six-digit codes sent by e-mail: the code that comes with a sign-in link (typed instead of
-- following the link) and the nonce that confirms a sensitive change of a signed-in user.
-- Codes are short, so they are stored as keyed hashes bound to the user, are single-use, expire,
-- and stop working after a few wrong tries.

alter table auth.one_time_tokens
    drop constraint if exists one_time_tokens_token_type_check;
alter table auth.one_time_tokens
    add constraint one_time_tokens_token_type_check check (token_type in
        ('signup', 'recovery', 'email_change', 'invite', 'magiclink', 'reauthentication'));

-- A nonce has no link, so no link token either.
alter table auth.one_time_tokens alter column token_hash drop not null;
alter table auth.one_time_tokens
    add column code_hash text,
    add column failed_attempts integer not null default 0,
    add constraint one_time_tokens_has_secret check (token_hash is not null or code_hash is not null);

-- When the signed-in user last asked for a reauthentication nonce.
alter table auth.users add column reauthentication_sent_at timestamptz;
