// The GPS port in-process: the USART layer over a receive register that hands
// out the fuzz bytes, small queues in place of the kernel's, and the stand-ins
// the GPS and lap timing code needs (LEDs, the working configuration, the track
// database's flash region).
//
// The GPS task's loop is run here cycle by cycle: GPS_processUpdate, then the
// lap statistics on the snapshot after every completed cycle. Each cycle moves
// the kernel clock on by 100 ms. When the bytes run out in the middle of a
// cycle, a line end and one VTG sentence close it, as the module would.
#include "fuzz_gps.h"

#include <setjmp.h>
#include <string.h>

#include <deque>
#include <vector>

#include "LED.h"
#include "gps.h"
#include "kernel.h"
#include "kernel_stub.h"
#include "lap_stats.h"
#include "loggerConfig.h"
#include "memory.h"
#include "predictive_timer.h"
#include "printk.h"
#include "tracks.h"
#include "usart.h"
#include "usart_device.h"
#include "versionInfo.h"

namespace {

// ---- Kernel queues: bounded FIFOs of fixed-size items, never blocking.

struct FuzzQueue {
    size_t length;
    size_t itemSize;
    std::deque<std::vector<uint8_t>> items;
};

// A receive that would wait forever on an empty queue: fills the GPS port
// from the input first; leaves by longjmp when nothing more can ever come.
void refill_gps_port();
jmp_buf g_dryJump;

// ---- The GPS USART's registers.

const uint8_t *g_input;
size_t g_inputSize;
size_t g_inputPos;
size_t g_tailPos;
bool g_rxReady;
uint8_t g_rxByte;
uint32_t g_interruptMask[USART_DEVICE_COUNT];
usart_device_handler g_handlers[USART_DEVICE_COUNT];

// What the module says when the input has run out mid-cycle: end the line
// that was cut short, then the sentence that ends a cycle.
const char kTail[] = "\n$GPVTG,,T,,M,,N,,K,N*2C\r\n";

bool next_gps_byte(uint8_t *byte) {
    if (g_inputPos < g_inputSize) {
        *byte = g_input[g_inputPos++];
        return true;
    }
    if (g_tailPos < sizeof(kTail) - 1) {
        *byte = static_cast<uint8_t>(kTail[g_tailPos++]);
        return true;
    }
    return false;
}

Serial g_gpsPort;
xQueueHandle g_gpsRx;
xQueueHandle g_gpsLineReady;
// Queues in the order they were created; the USARTs are set up once per process.
std::vector<FuzzQueue *> g_created;
bool g_ready = false;

// ---- The configuration and the track database.

LoggerConfig g_config;
Tracks g_tracks;

GeoPoint point(float latitude, float longitude) {
    GeoPoint p;
    p.latitude = latitude;
    p.longitude = longitude;
    return p;
}

// A small circuit (and a stage over the same ground) around 48.1173 N,
// 11.516667 E, the point the seed sentences drive through.
Track test_track(bool stage) {
    Track t;
    memset(&t, 0, sizeof(t));
    t.trackId = 7;
    if (stage) {
        t.track_type = TRACK_TYPE_STAGE;
        t.stage.start = point(48.1173f, 11.516667f);
        t.stage.finish = point(48.1183f, 11.518f);
        t.stage.sectors[0] = point(48.1178f, 11.5172f);
    } else {
        t.track_type = TRACK_TYPE_CIRCUIT;
        t.circuit.startFinish = point(48.1173f, 11.516667f);
        t.circuit.sectors[0] = point(48.1183f, 11.516667f);
        t.circuit.sectors[1] = point(48.1183f, 11.518f);
    }
    return t;
}

void set_up_unit(unsigned int variant) {
    const bool stage = (variant & FUZZ_GPS_STAGE) != 0;
    memset(&g_config, 0, sizeof(g_config));
    g_config.TrackConfigs.radius = 0.0001f;
    g_config.TrackConfigs.auto_detect = (variant & FUZZ_GPS_AUTO_DETECT) != 0 ? 1 : 0;
    g_config.LapConfigs.sectorTimeCfg.sampleRate = 20;
    g_config.TrackConfigs.track = test_track(stage);

    memset(&g_tracks, 0, sizeof(g_tracks));
    g_tracks.versionInfo = {MAJOR_REV, MINOR_REV, BUGFIX_REV};
    g_tracks.count = 1;
    g_tracks.tracks[0] = test_track(stage);
}

void refill_gps_port() {
    FuzzQueue *q = static_cast<FuzzQueue *>(g_gpsRx);
    // One burst of bytes into the receive register, as fast as the interrupt
    // handler takes them, until the receive queue is full.
    while (q->items.size() < q->length) {
        if (!next_gps_byte(&g_rxByte)) {
            break;
        }
        g_rxReady = true;
        if (g_handlers[1] != NULL && (g_interruptMask[1] & USART_STATUS_RXRDY) != 0) {
            g_handlers[1]();
        }
        g_rxReady = false;
    }
    if (q->items.empty()) {
        longjmp(g_dryJump, 1);
    }
}

}  // namespace

// ---- Kernel queues

xQueueHandle xQueueCreate(portUBASE_TYPE length, portUBASE_TYPE itemSize) {
    FuzzQueue *q = new FuzzQueue;
    q->length = length;
    q->itemSize = itemSize;
    g_created.push_back(q);
    return q;
}

portBASE_TYPE xQueueSend(xQueueHandle queue, const void *item, portTickType ticksToWait) {
    (void)ticksToWait;
    FuzzQueue *q = static_cast<FuzzQueue *>(queue);
    if (q->items.size() >= q->length) {
        return pdFALSE;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(item);
    q->items.emplace_back();
    if (q->itemSize != 0) {
        q->items.back().assign(bytes, bytes + q->itemSize);
    }
    return pdTRUE;
}

portBASE_TYPE xQueueReceive(xQueueHandle queue, void *item, portTickType ticksToWait) {
    FuzzQueue *q = static_cast<FuzzQueue *>(queue);
    // A reader waiting on the GPS port (for a byte or for a line) gets the next
    // burst of the input.
    if (q->items.empty() && ticksToWait != 0 && (queue == g_gpsRx || queue == g_gpsLineReady)) {
        refill_gps_port();
    }
    if (q->items.empty()) {
        return pdFALSE;
    }
    if (q->itemSize != 0) {
        memcpy(item, q->items.front().data(), q->itemSize);
    }
    q->items.pop_front();
    return pdTRUE;
}

portBASE_TYPE xQueueSendFromISR(xQueueHandle queue, const void *item,
                                portBASE_TYPE *higherPriorityTaskWoken) {
    (void)higherPriorityTaskWoken;
    return xQueueSend(queue, item, 0);
}

portBASE_TYPE xQueueReceiveFromISR(xQueueHandle queue, void *item,
                                   portBASE_TYPE *higherPriorityTaskWoken) {
    (void)higherPriorityTaskWoken;
    FuzzQueue *q = static_cast<FuzzQueue *>(queue);
    if (q->items.empty()) {
        return pdFALSE;
    }
    if (q->itemSize != 0) {
        memcpy(item, q->items.front().data(), q->itemSize);
    }
    q->items.pop_front();
    return pdTRUE;
}

// The stand-ins run no tasks to switch to.
void vPortYieldFromISR(void) {}

portUBASE_TYPE uxQueueMessagesWaiting(xQueueHandle queue) {
    return static_cast<portUBASE_TYPE>(static_cast<FuzzQueue *>(queue)->items.size());
}
portUBASE_TYPE uxQueueMessagesWaitingFromISR(xQueueHandle queue) {
    return uxQueueMessagesWaiting(queue);
}

// ---- USART registers

void usart_device_enable(unsigned int usart, usart_device_handler handler) {
    if (usart < USART_DEVICE_COUNT) {
        g_handlers[usart] = handler;
    }
}
void usart_device_setup(unsigned int, uint32_t, uint32_t) {}
void usart_device_enable_interrupts(unsigned int usart, uint32_t sources) {
    if (usart < USART_DEVICE_COUNT) {
        g_interruptMask[usart] |= sources;
    }
}
void usart_device_disable_interrupts(unsigned int usart, uint32_t sources) {
    if (usart < USART_DEVICE_COUNT) {
        g_interruptMask[usart] &= ~sources;
    }
}
uint32_t usart_device_interrupt_mask(unsigned int usart) {
    return usart < USART_DEVICE_COUNT ? g_interruptMask[usart] : 0;
}
uint32_t usart_device_status(unsigned int usart);
uint32_t usart_device_pending(unsigned int usart) {
    return usart_device_status(usart) & usart_device_interrupt_mask(usart);
}
uint32_t usart_device_status(unsigned int usart) {
    uint32_t status = USART_STATUS_TXRDY;
    if (usart == 1 && g_rxReady) {
        status |= USART_STATUS_RXRDY;
    }
    return status;
}
uint8_t usart_device_read(unsigned int usart) {
    return usart == 1 ? g_rxByte : 0;
}
void usart_device_write(unsigned int, uint8_t) {}
void usart_device_sync(unsigned int, int) {}
void usart_device_set_tx_run_handler(unsigned int, usart_device_tx_run_handler) {}

// ---- LEDs, configuration, flash

void LED_enable(int) {}
void LED_disable(int) {}

LoggerConfig *getWorkingLoggerConfig(void) {
    return &g_config;
}
const void *memory_region(uint32_t) {
    return &g_tracks;
}
memory_flash_result_t memory_flash_region(uint32_t, const void *data, unsigned int length) {
    memcpy(&g_tracks, data, length < sizeof(g_tracks) ? length : sizeof(g_tracks));
    return MEMORY_FLASH_SUCCESS;
}
// Records are written as one region here.
memory_flash_result_t memory_flash_record(uint32_t address, const void *data, unsigned int length,
                                          unsigned int, unsigned int) {
    return memory_flash_region(address, data, length);
}
// No checksums are kept here: the tracks are checked by range only.
int memory_check_record(uint32_t, unsigned int, const char *) {
    return MEMORY_CHECK_NONE;
}
// The stand-in heap is the host's: the track image always has room.
size_t xPortGetFreeHeapSize(void) {
    return 1u << 20;
}
bool versionChanged(const VersionInfo *versionInfo) {
    return versionInfo->major != MAJOR_REV || versionInfo->minor != MINOR_REV;
}

// ---- The entry

void fuzz_gps_port(const uint8_t *data, size_t size, unsigned int variant) {
    if (!g_ready) {
        usart_init();
        usart_init_serial(&g_gpsPort, UART_GPS);
        // Each USART creates its receive, transmit and line-ready queues, USART 0
        // first: the GPS port's receive queue is the fourth, its line-ready the sixth.
        g_gpsRx = g_created.size() >= 6 ? g_created[3] : NULL;
        g_gpsLineReady = g_created.size() >= 6 ? g_created[5] : NULL;
        g_ready = true;
    }
    set_up_unit(variant);
    set_log_level(TRACE);
    setGpsDataLogging((variant & FUZZ_GPS_DATA_LOGGING) != 0);

    g_gpsPort.flush();
    static std::vector<uint8_t> fixed;
    if ((variant & FUZZ_GPS_FIX_CHECKSUMS) != 0) {
        fixed.assign(data, data + size);
        fuzz_gps_fix_checksums(fixed);
        data = fixed.data();
    }
    g_input = data;
    g_inputSize = size;
    g_inputPos = 0;
    g_tailPos = 0;
    link_stubs().ticks = 0;

    // The GPS task: lap statistics once, then cycle after cycle.
    lapStats_init();
    lapstats_config_changed();
    GPS_init(10, &g_gpsPort);
    if (setjmp(g_dryJump) == 0) {
        // A cycle cut short by the end of the input is closed by the tail.
        while (g_inputPos < g_inputSize || uxQueueMessagesWaiting(g_gpsRx) > 0) {
            const int result = GPS_processUpdate(&g_gpsPort);
            if (result != GPS_MSG_SUCCESS) {
                break;
            }
            const GpsSnapshot snapshot = getGpsSnapshot();
            lapstats_processUpdate(&snapshot);
            link_stubs().ticks += 20;
            // Everything the channels and the status message read.
            (void)getMillisSinceEpoch();
            (void)getMillisSinceFirstFix();
            (void)getGpsSpeedInMph();
            (void)getLapDistanceInMiles();
            (void)getLastLapTimeInMinutes();
            (void)getLastSectorTimeInMinutes();
            (void)lapstats_elapsed_time_minutes();
            (void)lapstats_get_selected_track_id();
            (void)getPredictedTimeInMinutes();
        }
    }
    setGpsDataLogging(false);
}
