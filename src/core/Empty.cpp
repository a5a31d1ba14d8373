// Placeholder translation unit for a subsystem library that has no sources yet.
namespace tarvex_empty { int unused = 0; }
