// The track database: up to 40 circuits or stages, kept in their own flash region
// and read in place; changed through a RAM copy that is written back whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "geopoint.h"
#include "versionInfo.h"

#define MAX_TRACKS 40
#define TRACK_POINT_COUNT 20
#define CIRCUIT_SECTOR_COUNT 19
#define STAGE_SECTOR_COUNT 18

#define TRACK_ADD_MODE_IN_PROGRESS 1
#define TRACK_ADD_MODE_COMPLETE 2

typedef enum : int32_t {
    TRACK_TYPE_CIRCUIT = 0,
    TRACK_TYPE_STAGE = 1,
} TrackType;

typedef struct {
    GeoPoint startFinish;
    GeoPoint sectors[CIRCUIT_SECTOR_COUNT];
} Circuit;

typedef struct {
    GeoPoint start;
    GeoPoint finish;
    GeoPoint sectors[STAGE_SECTOR_COUNT];
} Stage;

typedef struct {
    int32_t trackId;
    TrackType track_type;
    union {
        GeoPoint allSectors[TRACK_POINT_COUNT];
        Circuit circuit;
        Stage stage;
    };
} Track;

typedef struct {
    VersionInfo versionInfo;
    uint32_t count;
    Track tracks[MAX_TRACKS];
} Tracks;

static_assert(sizeof(TrackType) == 4);
static_assert(sizeof(Circuit) == 160);
static_assert(sizeof(Stage) == 160);
static_assert(sizeof(Track) == 168, "Track is a persisted record");
static_assert(offsetof(Track, trackId) == 0);
static_assert(offsetof(Track, track_type) == 4);
static_assert(offsetof(Track, allSectors) == 8);
static_assert(offsetof(Track, circuit) == 8);
static_assert(offsetof(Track, stage) == 8);
static_assert(sizeof(Tracks) == 6736, "Tracks is a persisted record");
static_assert(offsetof(Tracks, versionInfo) == 0);
static_assert(offsetof(Tracks, count) == 12);
static_assert(offsetof(Tracks, tracks) == 16);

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

GeoPoint getStartPoint(const Track *t);
GeoPoint getFinishPoint(const Track *t);
int isStartPointValid(const Track *t);
int isFinishPointValid(const Track *t);
// The sector point at `index`, or the finish point past the last sector.
GeoPoint getSectorGeoPointAtIndex(const Track *t, int index);
