// Jyv asset files.
