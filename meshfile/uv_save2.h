// Mesh file exchange for both programs: a Wavefront .obj or Jyv file is read
// into one UVMesh whose arrays go to the unwrap core, and the computed UVs are
// written back into a file of the format the mesh came from.
//
// The .obj side keeps the file's whole text and rewrites only its texture
// coordinates and face lines, so everything else survives a load and save.
// The Jyv side keeps the loaded JyvFile and writes it again with its corner
// layer "uv". Nothing here prints; every failure is a false result.
#ifndef UV_SAVE2_H
#define UV_SAVE2_H

#include "assetfile/jyv.h"

#include <cstdint>

struct MvEdgeInput;
struct MvSetting;

// A loaded mesh. It may be copied by value; the copy then owns the arrays.
struct UVMesh {
    char* text;    // the .obj text, zero-terminated, "vt" lines blanked; null for Jyv
    JyvFile* jyv;  // the loaded Jyv file; null for .obj
    int32_t* refs; // per polygon corner; the last corner of a polygon is ~vertex index
    uint32_t ref_count;
    double* vertices; // x, y, z per vertex
    uint32_t vertex_count;
    double* normals; // x, y, z per normal, unit length; null without normals
    uint32_t normal_count;
    uint32_t* normal_refs; // per corner, a 0-based normal index; null without normals
    // .obj face lines that name a vertex the file does not hold (index 0, past
    // the last vertex, or relative and reaching before the first): they make
    // no polygon, and the saved file keeps them as comments.
    uint32_t dropped_faces;
};

// Why a load failed, so that a program can name the cause.
enum class UVLoadFault : uint8_t {
    none = 0,        // loaded
    unreadable = 1,  // read, but no mesh of the format in it
    vertex_line = 2, // .obj: a "v" line whose first three words are not finite numbers
    position = 3,    // Jyv: a vertex position that is not three finite numbers
    reference = 4,   // Jyv: a corner's reference names no vertex of its node
    oversized = 5,   // Jyv: its records would take more memory than its size allows
    missing = 6,     // nothing at the path
    directory = 7,
    not_a_file = 8,  // a pipe, device or socket (never opened)
    read_error = 9,  // there, but it cannot be opened or read
    empty = 10,      // a file of no bytes
    no_polygons = 11, // a Jyv file of no polygon: nothing to unwrap
    too_large = 12,   // larger than this process can hold (never read)
};
constexpr uint32_t UV_LOAD_FAULT_COUNT = 13;

struct UVLoadReport {
    UVLoadFault fault;
    // vertex_line: the line (from 1); position: the vertex, reference: the
    // corner (both from 0, counted across the geometry nodes in file order);
    // otherwise 0.
    uint64_t where;
};

// Reads a Wavefront .obj file. False, with the mesh untouched, when the file
// cannot be read, holds fewer than 3 vertices or no valid polygon, or has a
// "v" line whose first three words are not finite numbers. A line's first
// word decides its kind; blanks and tabs in front of it are indentation.
bool uv_obj_load(UVMesh* mesh, const char* path);
// The same; *report (when not null) says why a load failed.
bool uv_obj_load_report(UVMesh* mesh, const char* path, UVLoadReport* report);
// The same from bytes in memory (size bytes, zero bytes allowed; the text ends
// at the first of them).
bool uv_obj_load_memory(UVMesh* mesh, const char* data, uint64_t size);
// Reads a Jyv file, joining its geometry nodes into one mesh, then sets every
// bool, integer and double setting of the table whose display name names a
// meta entry of a geometry node, taken into the setting's range. The two
// debugging switches VALIDATE and EXTRADEBUG are never taken from a file:
// opening a file must not make the program write a dump or cut differently.
// False, with mesh and table untouched, when the file is not a readable,
// consistent Jyv mesh: one whose positions are not all finite, or whose
// references name vertices their node does not hold.
bool uv_jyv_load(UVMesh* mesh, const char* path, MvSetting* settings, uint32_t setting_count);
// The same; *report (when not null) says why a load failed.
bool uv_jyv_load_report(UVMesh* mesh, const char* path, MvSetting* settings,
                        uint32_t setting_count, UVLoadReport* report);
// What both programs load: a Jyv file (whose settings apply as above), else
// an .obj file, from one reading of the file. A Jyv file refused for a fault
// of its own is not read again as .obj, and one without polygons is refused
// too (the .obj reader refuses those already), so a mesh that loads has
// something to unwrap. *report (when not null) says why a load failed: the
// file's own state (missing, a directory, a pipe or device, unreadable,
// empty, too large to read) or what the reader that took it found.
bool uv_mesh_load_report(UVMesh* mesh, const char* path, MvSetting* settings,
                         uint32_t setting_count, UVLoadReport* report);
// The cause of a failed uv_mesh_load_report in words, for a message that
// names the file ("there is no such file"); a constant text.
const char* uv_load_fault_text(UVLoadFault fault);
// The word the report's number goes with ("line", "vertex", "corner"), a
// constant text; null for a fault that names no place.
const char* uv_load_fault_place(UVLoadFault fault);
// The cause with its place, into out (cut to size bytes, zero-terminated):
// "line 12: a vertex needs three finite numbers". words (may be null) turns
// each constant text into the one to show, as a translation table does.
void uv_load_report_describe(const UVLoadReport* report, char* out, uint32_t size,
                             const char* (*words)(const char* text));
// Both savers write a new file beside the target and rename it into place
// once complete, so a failed save leaves an earlier file as it was and no
// temporary file behind. A target that exists and is no regular file (a
// directory, a pipe, a device) is refused, and so is a directory where no
// file can be made. When a save fails, *cause (when given) says why in words.
//
// Writes the kept .obj text with one "vt" line per polygon corner and the
// face lines rewritten to use them; a face line that names a vertex the file
// does not hold is written as a comment. uv: u, v per reference.
bool uv_obj_save(const UVMesh* mesh, const char* path, const double* uv,
                 const char** cause = nullptr);
// Writes the kept Jyv file with the UVs as the corner layer "uv" of two
// doubles in every geometry node, in place of an earlier layer of that name;
// the mesh's file itself is not changed.
bool uv_jyv_save(const UVMesh* mesh, const char* path, const double* uv,
                 const char** cause = nullptr);
// Whether a save to path could start: path names a regular file or nothing
// yet (with a name its directory can hold), in a directory where a file can
// really be made (not under /proc or /sys, not on a read-only mount). Lets a
// program refuse an output before it computes what to save.
bool uv_save_path_usable(const char* path);
// Rounds the UVs (u, v per reference) to what a save of the mesh stores: an
// .obj file writes six decimals, a Jyv file every bit. A rounded value
// rounds to itself, so saving the rounded UVs writes the same file; a
// program that checks the layout before saving checks what the file holds.
void uv_save_round(const UVMesh* mesh, double* uv);
// Removes the temporary file of a save under way, if any. Safe in a signal
// handler (it only calls unlink), for programs that end on a signal.
void uv_save_abandon();
// Releases what the mesh holds (not the record) and clears it, so a second
// call does nothing.
void uv_mesh_free(UVMesh* mesh);
// The hard-edge input mv_unwrap takes from the mesh: its per-reference
// normals, filled into *edges, where the file has normals; else null.
const MvEdgeInput* uv_mesh_edge_input(const UVMesh* mesh, MvEdgeInput* edges);

#endif
