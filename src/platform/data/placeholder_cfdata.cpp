// Placeholder until this target has its first real source.
