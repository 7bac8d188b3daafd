// System services.
