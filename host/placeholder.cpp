// Keeps the host libraries non-empty while a part of them has no sources.
