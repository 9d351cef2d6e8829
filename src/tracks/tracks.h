// The track database: up to 40 circuits or stages, kept in their own flash region
// and read in place; changed through a RAM copy that is written back whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "track.h"

// Start-up check: restores the built-in empty database when the stored one was
// written by another major or minor version (or never written).
void initialize_tracks(void);
// Writes the built-in empty database; 0 on success.
int flash_default_tracks(void);
// Writes a whole database image of `size` bytes; 0 on success.
int flash_tracks(const Tracks *source, size_t size);
// The database in flash; never absent.
const Tracks *get_tracks(void);
// Stores `track` at `index` of the RAM copy; with TRACK_ADD_MODE_COMPLETE also
// writes the copy to flash. 1 on success, 0 on failure.
int add_track(const Track *track, size_t index, int mode);

// Every change goes through a 6736-byte RAM image of the database from the
// heap (an upload's copy, the default or repaired database), which must leave
// TRACKS_IMAGE_HEAP_FLOOR bytes free for the other tasks (the script
// interpreter's reserve). When the heap cannot hold it so, the room hook is
// asked in two steps and the image tried again after each: TRACKS_ROOM_COLLECT,
// the script's garbage is collected and the script runs on; then
// TRACKS_ROOM_STOP, the interpreter is stopped; `done` is called once the
// image taken after that is freed (or could not be had), and the runtime
// loads its script again. The hook returns nonzero when it freed something.
// Without hooks the image is taken whenever the heap holds it.
#define TRACKS_IMAGE_HEAP_FLOOR 4096u
enum { TRACKS_ROOM_COLLECT = 1, TRACKS_ROOM_STOP = 2 };
typedef int (*tracks_image_room_fn)(int step);
void setTracksImageRoomHooks(tracks_image_room_fn room, void (*done)(void));

GeoPoint getStartPoint(const Track *t);
GeoPoint getFinishPoint(const Track *t);
int isStartPointValid(const Track *t);
int isFinishPointValid(const Track *t);
// The sector point at `index`, or the finish point past the last sector.
GeoPoint getSectorGeoPointAtIndex(const Track *t, int index);
// The track's sector points: those before the first unset one (0 for none).
int getSectorCount(const Track *t);
