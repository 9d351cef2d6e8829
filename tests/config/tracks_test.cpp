/*
 * Checks the track database in flash, the RAM copy through which it is updated, and the lookup of
 * points on a track. Start-up keeps a database whose version is accepted and otherwise writes an
 * empty one. Adding a track edits a heap image taken from flash, and readers go on seeing flash
 * until the completing call writes that image and frees it. The image outlives a single call, so a
 * test that begins an update must complete it or make it fail.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "config_fakes.h"
#include "memory.h"
#include "tracks.h"

namespace {

Tracks *stored() {
    return reinterpret_cast<Tracks *>(fake::flashAt(FLASH_TRACKS_ADDRESS));
}

// Zeroing first leaves all sectors unset, because a point with both coordinates 0 counts as
// absent.
Track circuit(int id, float lat) {
    Track t;
    memset(&t, 0, sizeof(t));
    t.trackId = id;
    t.track_type = TRACK_TYPE_CIRCUIT;
    t.circuit.startFinish = {lat, 10};
    return t;
}

class TracksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::flashErase();
        fake::heapFail(false);
        fake::logClear();
    }
    void TearDown() override { EXPECT_EQ(fake::heapBlocksInUse(), 0); }
    // Not part of SetUp, since the first test needs to meet the flash before any database has been
    // written.
    void startWithEmptyDatabase() {
        initialize_tracks();
        fake::logClear();
    }
};

TEST_F(TracksTest, FreshOrForeignDatabaseIsReplacedByTheEmptyOne) {
    // The first pass leaves the flash erased. The second plants version 2.7.2 with a count of 3,
    // which differs from the current 2.8.2 in the minor number alone, and the count must not
    // survive.
    for (uint32_t minor : {0xFFFFFFFFu, 7u}) {
        fake::flashErase();
        if (minor != 0xFFFFFFFFu) {
            memset(stored(), 0, sizeof(Tracks));
            stored()->versionInfo = {2, minor, 2};
            stored()->count = 3;
        }
        fake::logClear();
        initialize_tracks();
        EXPECT_EQ(fake::logJoined(), "flashing default tracks...win\r\n");
        const Tracks *t = get_tracks();
        EXPECT_EQ(t->versionInfo.major, 2u);
        EXPECT_EQ(t->versionInfo.minor, 8u);
        EXPECT_EQ(t->versionInfo.bugfix, 2u);
        EXPECT_EQ(t->count, 0u);
        // The last of the 40 entries reads 0 as well, so the written image covers the whole table
        // and leaves no erased tail.
        EXPECT_EQ(t->tracks[39].trackId, 0);
        EXPECT_EQ(fake::flashPagesWritten(), 27);
    }
}

TEST_F(TracksTest, DatabaseOfThisVersionIsKept) {
    startWithEmptyDatabase();
    // A different bugfix number does not make the database foreign, so the planted count of 1
    // stays.
    stored()->versionInfo.bugfix = 9;
    stored()->count = 1;
    int writes = fake::flashWriteCount();
    initialize_tracks();
    EXPECT_EQ(fake::flashWriteCount(), writes);
    EXPECT_EQ(get_tracks()->count, 1u);
    EXPECT_EQ(fake::logJoined(), "");
}

TEST_F(TracksTest, TracksAddedInOrderAreWrittenOnTheLast) {
    startWithEmptyDatabase();
    Track a = circuit(11, 45.0f);
    Track b = circuit(22, 46.0f);
    EXPECT_EQ(add_track(&a, 0, TRACK_ADD_MODE_IN_PROGRESS), 1);
    EXPECT_EQ(fake::heapBlocksInUse(), 1);
    EXPECT_EQ(get_tracks()->count, 0u);  // readers see flash until the write
    EXPECT_EQ(add_track(&b, 1, TRACK_ADD_MODE_COMPLETE), 1);
    const Tracks *t = get_tracks();
    EXPECT_EQ(t->count, 2u);
    EXPECT_EQ(t->tracks[0].trackId, 11);
    EXPECT_EQ(t->tracks[1].trackId, 22);
    EXPECT_EQ(t->tracks[1].circuit.startFinish.latitude, 46.0f);
    EXPECT_EQ(t->versionInfo.minor, 8u);
    EXPECT_EQ(fake::logJoined(),
              "allocating new tracks buffer\r\ncompleted updating tracks, flashing: "
              "win\r\nwin\r\n");
}

TEST_F(TracksTest, SingleTrackAtIndexFiveLeavesTheEntriesBeforeItEmpty) {
    startWithEmptyDatabase();
    Track a = circuit(5, 1.0f);
    EXPECT_EQ(add_track(&a, 5, TRACK_ADD_MODE_COMPLETE), 1);
    // The count is the index of the completing track plus one, 5 + 1 = 6, and not the number of
    // tracks sent. Readers therefore meet zeroed entries inside the counted range.
    EXPECT_EQ(get_tracks()->count, 6u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(get_tracks()->tracks[i].trackId, 0);
        EXPECT_EQ(get_tracks()->tracks[i].allSectors[0].latitude, 0);
    }
    EXPECT_EQ(get_tracks()->tracks[5].trackId, 5);
}

TEST_F(TracksTest, BadIndexOrModeChangesNothing) {
    startWithEmptyDatabase();
    Track a = circuit(1, 1.0f);
    EXPECT_EQ(add_track(&a, 40, TRACK_ADD_MODE_COMPLETE), 0);
    EXPECT_EQ(fake::logAtLevel(3), "invalid track index\r\n");
    // The largest size_t must be refused as well; adding one to it for the count would wrap to 0.
    EXPECT_EQ(add_track(&a, static_cast<size_t>(-1), TRACK_ADD_MODE_IN_PROGRESS), 0);
    // Other modes return 1 without doing anything, so a result of 1 alone does not prove that a
    // track was stored.
    for (int mode : {0, 3, -1}) {
        EXPECT_EQ(add_track(&a, 0, mode), 1);
        EXPECT_EQ(fake::heapBlocksInUse(), 0);  // no RAM copy made
    }
    EXPECT_EQ(get_tracks()->count, 0u);
}

// When the heap cannot hold the database's image (with the interpreter's
// reserve), the runtime's hook is asked to make room, its script's garbage
// first and then the interpreter itself; once the image taken after a stop is
// freed, or none could be had after it, the runtime is told to run its script
// again.
TEST_F(TracksTest, TheRuntimeMakesRoomForTheImageInTwoSteps) {
    // The hooks are lambdas without captures, so whatever they share with the test has to be
    // static. It keeps its values between cases and is reset at the top of each one.
    static std::vector<int> steps;
    static int roomAtStep = 0;       // the step whose room lets the image fit; 0: none
    static bool stopFrees = false;   // the stop step reports that it freed something
    static int done = 0;
    auto room = [](int step) {
        steps.push_back(step);
        if (step == roomAtStep) {
            fake::heapFail(false);
        }
        // Collecting always reports progress here; stopping does so only when stopFrees is set.
        // That answer decides whether the runtime is owed a restart: in the last case nothing was
        // stopped, so done stays 0.
        return step == TRACKS_ROOM_COLLECT || stopFrees ? 1 : 0;
    };
    // In "interpreter stopped" the room comes at step 2, the image is held after the first add,
    // and done rises to 1 only when the second add frees it. In "stopped, still no room" there is
    // no image to wait for, so done is already 1 after the failed first add.
    const struct {
        const char *name;
        int roomAtStep;
        bool stopFrees;
        std::vector<int> steps;
        int result;
        int doneAfterFirst, doneAfterLast;
    } cases[] = {
        {"garbage enough", TRACKS_ROOM_COLLECT, true, {1}, 1, 0, 0},
        {"interpreter stopped", TRACKS_ROOM_STOP, true, {1, 2}, 1, 0, 1},
        {"stopped, still no room", 0, true, {1, 2}, 0, 1, 1},
        {"no interpreter to stop", 0, false, {1, 2}, 0, 0, 0},
    };
    startWithEmptyDatabase();
    for (const auto &c : cases) {
        steps.clear();
        roomAtStep = c.roomAtStep;
        stopFrees = c.stopFrees;
        done = 0;
        setTracksImageRoomHooks(room, [] { done++; });
        Track a = circuit(1, 1.0f), b = circuit(2, 2.0f);
        // Makes the first attempt at the image fail, so the hook is called; the hook lifts the
        // failure itself at the chosen step.
        fake::heapFail(true);
        EXPECT_EQ(add_track(&a, 0, TRACK_ADD_MODE_IN_PROGRESS), c.result) << c.name;
        EXPECT_EQ(steps, c.steps) << c.name;
        EXPECT_EQ(done, c.doneAfterFirst) << c.name;
        fake::heapFail(false);
        if (c.result == 1) {
            EXPECT_EQ(add_track(&b, 1, TRACK_ADD_MODE_COMPLETE), 1) << c.name;
            EXPECT_EQ(stored()->count, 2u) << c.name;
        }
        EXPECT_EQ(done, c.doneAfterLast) << c.name;
        // The hooks are global to the module, so they are removed before other tests run without
        // them.
        setTracksImageRoomHooks(nullptr, nullptr);
    }
}

TEST_F(TracksTest, NoMemoryForTheCopyFails) {
    startWithEmptyDatabase();
    Track a = circuit(1, 1.0f);
    fake::heapFail(true);
    EXPECT_EQ(add_track(&a, 0, TRACK_ADD_MODE_COMPLETE), 0);
    EXPECT_EQ(fake::logAtLevel(3), "could not allocate buffer for tracks\r\n");
    fake::heapFail(false);
    // The failed attempt leaves nothing that blocks a retry.
    EXPECT_EQ(add_track(&a, 0, TRACK_ADD_MODE_COMPLETE), 1);
}

TEST_F(TracksTest, FailedWriteFreesTheCopyAndTheNextStartRestoresTheDatabase) {
    startWithEmptyDatabase();
    Track a = circuit(1, 1.0f);
    fake::flashFailPageAt(FLASH_TRACKS_ADDRESS);
    EXPECT_EQ(add_track(&a, 0, TRACK_ADD_MODE_COMPLETE), 0);
    EXPECT_EQ(fake::logAtLevel(6),
              "allocating new tracks buffer\r\ncompleted updating tracks, flashing: fail\r\n");
    // The failure is reported at level 3 as well as in the level 6 progress text.
    EXPECT_EQ(fake::logAtLevel(3), "fail\r\n");
    EXPECT_EQ(fake::heapBlocksInUse(), 0);
    // The failed first page took the version with it: the next start restores the database.
    fake::flashFailPageAt(0);
    fake::logClear();
    initialize_tracks();
    EXPECT_EQ(fake::logJoined(), "flashing default tracks...win\r\n");
    EXPECT_EQ(get_tracks()->count, 0u);
}

TEST_F(TracksTest, CopyStartsFromTheFlashImageAgainAfterACompletedWrite) {
    startWithEmptyDatabase();
    Track a = circuit(1, 1.0f);
    Track b = circuit(2, 2.0f);
    ASSERT_EQ(add_track(&a, 0, TRACK_ADD_MODE_IN_PROGRESS), 1);
    ASSERT_EQ(add_track(&b, 1, TRACK_ADD_MODE_COMPLETE), 1);
    Track c = circuit(3, 3.0f);
    // This one add at index 0 lowers the count from 2 to 1. Track 2 is still in its slot because
    // the new image was copied from flash, so entries beyond the count may hold old data.
    ASSERT_EQ(add_track(&c, 0, TRACK_ADD_MODE_COMPLETE), 1);
    EXPECT_EQ(get_tracks()->count, 1u);
    EXPECT_EQ(get_tracks()->tracks[0].trackId, 3);
    EXPECT_EQ(get_tracks()->tracks[1].trackId, 2);  // kept, beyond count
}

TEST(TrackPoints, CircuitSectorsThenStartFinish) {
    Track t;
    memset(&t, 0, sizeof(t));
    t.track_type = TRACK_TYPE_CIRCUIT;
    t.circuit.startFinish = {1, 1};
    t.circuit.sectors[0] = {2, 2};
    t.circuit.sectors[1] = {3, 3};
    EXPECT_EQ(getSectorGeoPointAtIndex(&t, 0).latitude, 2);
    EXPECT_EQ(getSectorGeoPointAtIndex(&t, 1).latitude, 3);
    // Sector 2 is unset, so from there on the lookup gives the start/finish point, also for
    // indexes past the 19 slots.
    for (int i : {2, 3, 18, 19, 20, 1000}) {
        EXPECT_EQ(getSectorGeoPointAtIndex(&t, i).latitude, 1) << i;
    }
    // A negative index is treated as 0 and gives the first sector.
    EXPECT_EQ(getSectorGeoPointAtIndex(&t, -3).latitude, 2);
    EXPECT_EQ(getStartPoint(&t).latitude, 1);
    EXPECT_EQ(getFinishPoint(&t).latitude, 1);
    EXPECT_EQ(isStartPointValid(&t), 1);
    EXPECT_EQ(isFinishPointValid(&t), 1);
    // The last of the 19 sector slots is used too.
    for (int i = 0; i < CIRCUIT_SECTOR_COUNT; i++) {
        t.circuit.sectors[i] = {static_cast<float>(10 + i), 0};
    }
    // Slot 18 holds latitude 10 + 18 = 28; index 19 is one past the array and falls back to
    // start/finish.
    EXPECT_EQ(getSectorGeoPointAtIndex(&t, 18).latitude, 28);
    EXPECT_EQ(getSectorGeoPointAtIndex(&t, 19).latitude, 1);
}

TEST(TrackPoints, StageWithoutFinish) {
    Track t;
    memset(&t, 0, sizeof(t));
    t.track_type = TRACK_TYPE_STAGE;
    t.stage.start = {5, 6};
    t.stage.sectors[0] = {7, 0};
    EXPECT_EQ(getStartPoint(&t).latitude, 5);
    EXPECT_EQ(isStartPointValid(&t), 1);
    EXPECT_EQ(isFinishPointValid(&t), 0);
    EXPECT_EQ(getSectorGeoPointAtIndex(&t, 0).latitude, 7);
    // Past its last sector a stage yields the finish, which is still unset here, so the caller
    // receives 0, 0 and has to check isFinishPointValid.
    GeoPoint past = getSectorGeoPointAtIndex(&t, 1);
    EXPECT_EQ(past.latitude, 0);
    EXPECT_EQ(past.longitude, 0);
    // One nonzero coordinate is enough to make a point valid, so a finish on the equator works.
    t.stage.finish = {0, 8};
    EXPECT_EQ(isFinishPointValid(&t), 1);
    EXPECT_EQ(getSectorGeoPointAtIndex(&t, 17).longitude, 8);
    EXPECT_EQ(isStartPointValid(nullptr), 0);
    EXPECT_EQ(isFinishPointValid(nullptr), 0);
}

}  // namespace
