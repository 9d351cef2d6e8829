#include "tracks.h"

#include <string.h>

#include "kernel.h"
#include "memory.h"
#include "printk.h"

// The RAM copy while tracks are being added; absent otherwise.
static Tracks *g_tracksBuffer = NULL;

static tracks_image_room_fn g_roomHook = NULL;
static void (*g_roomDone)(void) = NULL;
// The hook stopped the script runtime for the image held now.
static int g_imageTookRoom = 0;

void setTracksImageRoomHooks(tracks_image_room_fn room, void (*done)(void)) {
    g_roomHook = room;
    g_roomDone = done;
}

// A 6736-byte image from the heap that leaves TRACKS_IMAGE_HEAP_FLOOR bytes
// free. The running interpreter may hold what it needs (its garbage first, then
// its live data); the hook then frees that and the allocation is tried again.
// At the last try (after the hook stopped the interpreter, or without a hook)
// the image is taken whenever the heap holds it.
static Tracks *allocImage(void) {
    void *image = NULL;
    for (int step = 0; image == NULL; step++) {
        const bool last = g_roomHook == NULL || step == TRACKS_ROOM_STOP;
        if (step > 0 && g_roomHook(step) && step == TRACKS_ROOM_STOP) {
            g_imageTookRoom = 1;
        }
        // A block costs its size rounded up to 8 and an 8-byte header.
        if (last || xPortGetFreeHeapSize() >= sizeof(Tracks) + 16 + TRACKS_IMAGE_HEAP_FLOOR) {
            image = pvPortMalloc(sizeof(Tracks));
        }
        if (last) {
            break;
        }
    }
    // No image: a stopped interpreter runs again at once.
    if (image == NULL && g_imageTookRoom) {
        g_imageTookRoom = 0;
        if (g_roomDone != NULL) {
            g_roomDone();
        }
    }
    return static_cast<Tracks *>(image);
}

static void freeImage(Tracks *image) {
    vPortFree(image);
    if (g_imageTookRoom) {
        g_imageTookRoom = 0;
        if (g_roomDone != NULL) {
            g_roomDone();
        }
    }
}

const Tracks *get_tracks(void) {
    return static_cast<const Tracks *>(memory_region(FLASH_TRACKS_ADDRESS));
}

int flash_tracks(const Tracks *source, size_t size) {
    // The version is the record's validity field: a write cut short leaves it
    // erased, and the next start restores the defaults.
    int result = memory_flash_record(FLASH_TRACKS_ADDRESS, source, static_cast<unsigned int>(size),
                                     offsetof(Tracks, versionInfo), sizeof(VersionInfo));
    printk(INFO, result == 0 ? "win\r\n" : "fail\r\n");
    return result;
}

// The built-in database, this firmware's version and no tracks, is made in a
// heap image rather than kept as 6,736 bytes of zeros in the program's flash.
int flash_default_tracks(void) {
    printk(INFO, "flashing default tracks...");
    Tracks *image = allocImage();
    if (image == NULL) {
        printk(INFO, "fail\r\n");
        return -1;
    }
    memset(image, 0, sizeof(Tracks));
    image->versionInfo = {MAJOR_REV, MINOR_REV, BUGFIX_REV};
    int result = flash_tracks(image, sizeof(Tracks));
    freeImage(image);
    return result;
}

// A track whose type is neither a circuit nor a stage, or one of whose points is
// not a finite number, is none the user stored.
static bool trackIntact(const Track *t) {
    if (t->track_type != TRACK_TYPE_CIRCUIT && t->track_type != TRACK_TYPE_STAGE) {
        return false;
    }
    for (const GeoPoint &p : t->allSectors) {
        if (!__builtin_isfinite(p.latitude) || !__builtin_isfinite(p.longitude)) {
            return false;
        }
    }
    return true;
}

// The stored database beyond its version: a count above the capacity is cut to
// the capacity (and the empty slots it took in, no track of the user's, are
// left out), and a damaged track is left out (the tracks after it move up);
// each with a diagnostic, and the repaired database written back.
static void checkTracks(void) {
    const Tracks *stored = get_tracks();
    uint32_t count = stored->count;
    const bool countDamaged = count > MAX_TRACKS;
    if (countDamaged) {
        printk_int_msg(WARNING, "tracks: count above the 40 the database holds: ", (int)count);
        count = MAX_TRACKS;
    }
    auto keep = [countDamaged](const Track *t) {
        return trackIntact(t) && (!countDamaged || isStartPointValid(t));
    };
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++) {
        kept += keep(&stored->tracks[i]) ? 1 : 0;
    }
    if (!countDamaged && kept == count) {
        return;
    }
    if (kept != count) {
        printk_int_msg(WARNING, "tracks: damaged or empty tracks left out: ", (int)(count - kept));
    }
    Tracks *copy = allocImage();
    if (copy == NULL) {
        printk(ERR, "tracks: no memory to repair the database\r\n");
        return;
    }
    memset(copy, 0, sizeof(Tracks));
    copy->versionInfo = stored->versionInfo;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (keep(&stored->tracks[i])) {
            memcpy(&copy->tracks[at++], &stored->tracks[i], sizeof(Track));
        }
    }
    copy->count = at;
    printk_int_msg(WARNING, "tracks: database repaired, tracks kept: ", (int)at);
    printk(INFO, "tracks: flashing the repaired database...");
    flash_tracks(copy, sizeof(Tracks));
    freeImage(copy);
}

void initialize_tracks(void) {
    // An upload in progress does not survive a reset (its buffer was in RAM).
    g_tracksBuffer = NULL;
    if (memory_check_record(FLASH_TRACKS_ADDRESS, sizeof(Tracks), "tracks") == MEMORY_CHECK_BAD ||
        versionChanged(&get_tracks()->versionInfo)) {
        flash_default_tracks();
        return;
    }
    checkTracks();
}

int add_track(const Track *track, size_t index, int mode) {
    if (index >= MAX_TRACKS) {
        printk(ERR, "invalid track index\r\n");
        return 0;
    }
    if (mode != TRACK_ADD_MODE_IN_PROGRESS && mode != TRACK_ADD_MODE_COMPLETE) {
        return 1;
    }
    if (track == NULL) {
        return 0;
    }
    if (g_tracksBuffer == NULL) {
        printk(INFO, "allocating new tracks buffer\r\n");
        g_tracksBuffer = allocImage();
        if (g_tracksBuffer == NULL) {
            printk(ERR, "could not allocate buffer for tracks\r\n");
            return 0;
        }
        memcpy(g_tracksBuffer, get_tracks(), sizeof(Tracks));
    }
    memcpy(&g_tracksBuffer->tracks[index], track, sizeof(Track));
    g_tracksBuffer->count = static_cast<uint32_t>(index + 1);
    if (mode == TRACK_ADD_MODE_IN_PROGRESS) {
        return 1;
    }

    printk(INFO, "completed updating tracks, flashing: ");
    int result = 1;
    if (flash_tracks(g_tracksBuffer, sizeof(Tracks)) != 0) {
        printk(ERR, "fail\r\n");
        result = 0;
    } else {
        printk(INFO, "win\r\n");
    }
    freeImage(g_tracksBuffer);
    g_tracksBuffer = NULL;
    return result;
}

static int isValidTrackPoint(const GeoPoint *p) {
    // One non-zero coordinate is enough, so a point exactly on the equator or the prime meridian
    // still counts as set.
    return (p->latitude != 0 || p->longitude != 0) ? 1 : 0;
}

static const GeoPoint kNoPoint = {0, 0};

GeoPoint getStartPoint(const Track *t) {
    // The first slot of the union is startFinish for a circuit and start for a stage, so the track
    // type needs no test.
    return t != NULL ? t->allSectors[0] : kNoPoint;
}

GeoPoint getFinishPoint(const Track *t) {
    if (t == NULL) {
        return kNoPoint;
    }
    return t->track_type == TRACK_TYPE_STAGE ? t->stage.finish : t->circuit.startFinish;
}

int isStartPointValid(const Track *t) {
    if (t == NULL) {
        return 0;
    }
    GeoPoint p = getStartPoint(t);
    return isValidTrackPoint(&p);
}

int isFinishPointValid(const Track *t) {
    if (t == NULL) {
        return 0;
    }
    GeoPoint p = getFinishPoint(t);
    return isValidTrackPoint(&p);
}

GeoPoint getSectorGeoPointAtIndex(const Track *t, int index) {
    if (t == NULL) {
        return kNoPoint;
    }
    if (index < 0) {
        index = 0;
    }
    const GeoPoint *sectors;
    int length;
    if (t->track_type == TRACK_TYPE_STAGE) {
        sectors = t->stage.sectors;
        length = STAGE_SECTOR_COUNT;
    } else {
        sectors = t->circuit.sectors;
        length = CIRCUIT_SECTOR_COUNT;
    }
    // The bound is tested before the point is read. An unset sector also falls through to the
    // finish: with sectors 0 to 2 set, index 3 returns the finish point. Index 18 can be a sector
    // of a circuit, but lies past the 18 of a stage.
    if (index < length && isValidTrackPoint(&sectors[index])) {
        return sectors[index];
    }
    return getFinishPoint(t);
}

int getSectorCount(const Track *t) {
    if (t == NULL) {
        return 0;
    }
    const bool stage = t->track_type == TRACK_TYPE_STAGE;
    const GeoPoint *sectors = stage ? t->stage.sectors : t->circuit.sectors;
    const int length = stage ? STAGE_SECTOR_COUNT : CIRCUIT_SECTOR_COUNT;
    int n = 0;
    while (n < length && isValidTrackPoint(&sectors[n])) {
        n++;
    }
    return n;
}
