// The track records: a circuit or a stage as up to 20 points, and the database
// image of up to 40 of them, byte for byte as they are kept in flash.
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
