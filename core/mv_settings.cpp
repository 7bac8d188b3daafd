// Settings table.
