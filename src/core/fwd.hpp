// Forward declarations of the engine's core types, for headers that only pass them along.
#pragma once

namespace vortan {
class Json;
class Metadata;
struct Document;
class VortanError;
class Chunker;
}  // namespace vortan
