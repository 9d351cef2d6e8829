// Track auto-detection, asked once by the lap statistics at their set-up.
#include "auto_track.h"

#include "geometry.h"
#include "printk.h"

// Scans the whole table and keeps the nearest start so far; NULL means that none was within the
// limit.
static const Track *findClosestTrack(const Tracks *tracks, const GeoPoint *position) {
    const Track *best = NULL;
    // Starting from the limit lets one comparison test both range and nearness: distances of 1200,
    // 400 and 700 select the second track.
    float bestDistance = AUTO_DETECT_MAX_DISTANCE;
    // A damaged count never walks past the table.
    const uint32_t count = tracks->count < MAX_TRACKS ? tracks->count : MAX_TRACKS;
    for (uint32_t i = 0; i < count; ++i) {
        const Track *track = &tracks->tracks[i];
        const GeoPoint start = getStartPoint(track);
        const float distance = distPythag(&start, position);
        // Being strict, this leaves out a start at exactly 1000 m and keeps the earlier of two
        // equally near tracks.
        if (distance < bestDistance) {
            best = track;
            bestDistance = distance;
        }
    }
    return best;
}

const Track *auto_configure_track(const Track *defaultTrack, const GeoPoint *position) {
    const Tracks *tracks = get_tracks();
    if (tracks == NULL || tracks->count == 0) {
        return defaultTrack;
    }
    const Track *found = findClosestTrack(tracks, position);
    if (found == NULL) {
        return defaultTrack;
    }
    // The result points into the track table; it is not a copy.
    printk_int_msg(INFO, "tracks: found ", found->trackId);
    return found;
}
