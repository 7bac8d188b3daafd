// Mesh file exchange.
