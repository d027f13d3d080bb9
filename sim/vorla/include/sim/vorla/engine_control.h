/* Control exports of the simulated device core (libEngineHub.so), for tests and demos.
 *
 * The simulated core is a scripted virtual feeder: documents are loaded into its hopper with a
 * MICR line, field texts, front and back images and an optional fault; Feed takes them through
 * the path one after another and reports each step to the registered event sinks from the
 * feeder's own thread. Status words, reply blocks and link states reach the status and link sinks
 * from each open device's event thread. A test reaches these exports by loading the same file by
 * its absolute path (it shares the copy the driver loaded).
 *
 * Every setting holds until EngineHubSim_Reset.
 */
#ifndef SIM_VORLA_ENGINE_CONTROL_H
#define SIM_VORLA_ENGINE_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Faults of a scripted document, and the value its end-of-run event carries. */
enum {
  SIM_DOC_OK = 0,
  SIM_DOC_JAM = 1,         /* jams after it was taken up: status bit 0x20 clear, run ends */
  SIM_DOC_DOUBLE_FEED = 2, /* two sheets taken up at once: run ends */
  SIM_DOC_REMOVED = 3,     /* pulled out of the path after it was taken up: run ends */
  SIM_DOC_END_OF_STACK = 4, /* no document: the run ends normally (value 0) */
  SIM_DOC_LINK_LOST = 5     /* the device goes away after taking it up: the link sinks hear
                               state 2 and nothing further is reported */
};
/* The device core's own fault values: a jam, two sheets (piled paper) and a document pulled out
 * of the path. */
#define SIM_FAULT_JAM ((int32_t)0x80000001)
#define SIM_FAULT_DOUBLE_FEED ((int32_t)0x80000005)
#define SIM_FAULT_REMOVED ((int32_t)0x80000006)
/* The end of a run whose feeding was stopped (operation 19) while documents were left. */
#define SIM_FAULT_FEED_STOPPED ((int32_t)0x80080002)

typedef struct SimDocumentSpec {
  const char *micrLine; /* at most 80 characters */
  const char *fields[6]; /* account, amount, bank, serial, epc, transit; NULL for empty */
  const uint8_t *front;
  uint32_t frontLength;
  const uint8_t *back;
  uint32_t backLength;
  int32_t fault; /* SIM_DOC_* */
  uint32_t documentStatus; /* the results event's document status (0: a good document) */
  uint32_t scanStatus;     /* the results event's scan status (0x20001: scan fault) */
  const char *ocrText;     /* what OCR of the document reads, at most 127 characters; NULL none */
  /* The size in dots of a scripted front that is a raw grey picture (one byte a dot, rows
   * without padding, top row first), which the device reports with it; 0 and 0 for any other
   * scripted picture (the device then reports no size). */
  uint32_t frontWidth, frontHeight;
} SimDocumentSpec;

typedef void (*EngineHubSim_ResetFn)(void);
/* Every later call of the operation (1-46) answers `code` without doing anything. */
typedef void (*EngineHubSim_FailOperationFn)(int32_t operation, int32_t code);
/* Loads a document into the hopper; 0, or -1 for a spec out of bounds. */
typedef int32_t (*EngineHubSim_LoadDocumentFn)(const SimDocumentSpec *spec);
/* Puts a document into the path of every open device as the one taken up last (as an earlier
 * run leaves it); 0, or -1 for a spec out of bounds or no open device. */
typedef int32_t (*EngineHubSim_PlaceDocumentFn)(const SimDocumentSpec *spec);
/* The last image record operation 30 answered (64 bytes, zeros before the first), the crop
 * rectangle it named (four 32-bit values; zeros for none) and its extension bytes (copies what
 * fits, answers their count). */
typedef void (*EngineHubSim_LastImageRequestFn)(uint8_t *record);
typedef void (*EngineHubSim_LastImageCropFn)(uint32_t *rectangle);
typedef int32_t (*EngineHubSim_LastImageExtensionFn)(uint8_t *out, int32_t capacity);
/* The run settings operation 4 (28 bytes), 5 (32 bytes) or 7 (the six 12-byte step records,
 * zeros for a step sent without one) took last; copies what fits, answers the length (-1 for
 * another operation). Operation 4 with the run kind 100 makes every feed take one document. */
typedef int32_t (*EngineHubSim_RunSettingsFn)(int32_t operation, uint8_t *out, int32_t capacity);
/* Queues an automatic status word for every started device. */
typedef void (*EngineHubSim_PushStatusFn)(uint32_t status);
/* Queues a reply block for every started device. */
typedef void (*EngineHubSim_PushReplyFn)(int32_t kind, const uint8_t *bytes, int32_t length);
/* Queues a link state for every started device. State 2: the device has gone away; it stops
 * feeding and reports nothing further until another state is pushed or it is opened again. */
typedef void (*EngineHubSim_PushLinkStateFn)(int32_t state);
/* Queues a raw device event record (36 bytes) for every started device. */
typedef void (*EngineHubSim_PushEventFn)(const uint8_t *record, int32_t length);
/* The word operation 39 answers; also the word that Start reports first. */
typedef void (*EngineHubSim_SetStatusFn)(uint32_t status);
/* Non-zero: operation 42 (cancel error) answers 0 but the recoverable error stays. */
typedef void (*EngineHubSim_SetErrorStickyFn)(int32_t sticky);
/* Devices open now, and sinks registered with them. */
typedef int32_t (*EngineHubSim_OpenDevicesFn)(void);
typedef int32_t (*EngineHubSim_RegisteredSinksFn)(void);
/* Calls of an operation since the last reset. */
typedef int32_t (*EngineHubSim_CallsFn)(int32_t operation);
/* The print stages' log, one line per operation ("position x,y", "size w,h", "open n", "clear n",
 * "close n", "text n <text>|<font> <size>|<attribute fields>", "cell n <text>|<w>x<h>|...",
 * "file n <path>", "memory n <descriptor>"), lines ended by '\n'. Copies what fits into `out`
 * (terminated) and answers the length of the whole log. */
typedef int32_t (*EngineHubSim_PrintLogFn)(char *out, int32_t capacity);
/* The value of a maintenance counter (index as the device knows it, 10 to 210). */
typedef void (*EngineHubSim_SetCounterFn)(int32_t index, int32_t value);
typedef int32_t (*EngineHubSim_CounterFn)(int32_t index);
/* The answer of capability `id` (at most 80 bytes). */
typedef void (*EngineHubSim_SetCapabilityFn)(int32_t id, const uint8_t *bytes, int32_t length);
/* How long a reset keeps the device offline; -1: it never comes back. */
typedef void (*EngineHubSim_SetResetMillisecondsFn)(int32_t milliseconds);
/* The last buzzer record (16 bytes). */
typedef void (*EngineHubSim_LastBuzzerFn)(uint8_t *record);
/* What OCR from image data reads (NULL: nothing is recognised). */
typedef void (*EngineHubSim_SetImageOcrTextFn)(const char *text);
/* A feeder slow to take up a sheet: after `after` more take-ups (counting every feed), a feeder
 * waits before taking the next document from the hopper until it is let go or its feeding
 * stops; -1 takes the hold back. */
typedef void (*EngineHubSim_HoldTakeUpFn)(int32_t after);
/* Takes the hold back; waits up to `milliseconds` for a feeder to reach it while one is still
 * running, then lets the held feeder go and waits until it has taken the hopper's next document
 * (or found none). 1: a held feeder went on; 0: no feeder reached the hold; -1: it did not go on
 * in time. */
typedef int32_t (*EngineHubSim_ReleaseTakeUpFn)(int32_t milliseconds);
/* Waits up to `milliseconds` until every queued delivery has reached its sinks; 1 when done. */
typedef int32_t (*EngineHubSim_DrainFn)(int32_t milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* SIM_VORLA_ENGINE_CONTROL_H */
