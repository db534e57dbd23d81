// The event engine: one process-wide table of wait handles with a callback
// each, three lists of sockets, one-shot timers ordered by due tick, and
// the loop that runs their callbacks. The thread that runs the loop waits
// on its handles and its sockets in one call (an epoll set kept in step
// with the table and the lists) and dispatches what is ready itself.
// Private to veqdem: the event classes reach it, and the tests.
//
// On this host a wait handle is a file descriptor that polls readable while
// set (an eventfd); the engine never reads a registered handle, its owner
// resets it. The internal events are flags whose descriptors are written
// only for a loop blocked in its wait. A socket of the sockets library is
// a host descriptor. The tick is the monotonic clock in milliseconds cut
// to 32 bits.
//
// Locks: the engine lock guards the tables and is held by whoever runs a
// cycle of the loop, except while it is blocked in its wait; any other
// thread borrows it through emLockEngine, which makes the loop leave its
// wait. Callbacks therefore run under the engine lock, on the thread that
// runs the loop, and may register and remove. Cycles run one at a time:
// unthreaded on whichever thread asks, threaded on the dispatcher thread
// only (itc.h starts and stops it).
#ifndef VEQDEM_ENGINE_H
#define VEQDEM_ENGINE_H

#include <cstdint>

class Sockets;

// A callback: a plain function of the object or argument registered with it.
using emCallback = void (*)(void *argument);

// A wait handle (a file descriptor); the invalid handle has all bits set.
using emHandle = int;
constexpr emHandle emInvalidHandle = -1;

// The socket lists.
constexpr int emReadList = 1;
constexpr int emWriteList = 2;
constexpr int emExceptList = 3;

// Kinds of emPoll: timers, and the value that stands for every kind.
constexpr long emKindTimers = 1;
constexpr long emKindAll = 64;

// Results of emPoll.
constexpr int emPollNothing = 0;
constexpr int emPollHandled = 1;
constexpr int emPollQuit = 3;

// The wait table: positions 0 to 3 are the internal events (at 1 the wait
// set itself, where a select-done event would be: the loop waits on its
// sockets itself), at most 59 registrations follow (63 handles in all).
constexpr int emTableSize = 64;
constexpr int emFirstRegistration = 4;
constexpr int emWakePosition = 0;
constexpr int emWaitSetPosition = 1;
constexpr int emHandOffPosition = 2;
constexpr int emQuitPosition = 3;

struct emTimer;

// Creates the engine once: 0, or -1 when its events or locks cannot be
// made (nothing is kept then, and the next call tries again).
int emEngineInit();
// Shuts the engine down: the dispatcher is stopped, the internal events and
// the wait set closed, the lists and timers emptied.
void emEngineTerm();
bool emEngineReady();

// Borrow and give back the engine lock: 0, or -1 when there is no engine.
// A thread that holds it may take it again.
int emLockEngine();
int emUnlockEngine();

// Makes the loop leave its wait: the hand-off event in threaded operation,
// else the wake event. 0, or -1 when setting the event failed.
int emSignalLoop();
// Sets the quit event in threaded operation (0); does nothing unthreaded.
int emSignalQuit();

// With the engine lock held: registers handle with callback and object,
// replaces the callback of a registered handle, or (null callback)
// removes it. 0, or -1 when the table is full or the handle is unknown;
// a refusal changes nothing.
int emRegisterHandle(emHandle handle, emCallback callback, void *object);

// With the engine lock held: adds socket to list (callback given) or
// removes its first record (null callback). 0, emRefusedNoMemory without
// memory for a record, or emRefusedNoLoop when the wait set can watch no
// more descriptors; a refused addition adds nothing.
constexpr int emRefusedNoMemory = -1;
constexpr int emRefusedNoLoop = -2;
int emSocketListUpdate(Sockets *sockets, long socket, emCallback callback, void *argument, int list);

// With the engine lock held: arms a one-shot timer due interval
// milliseconds from now (at most 2^31 - 1); null for a null callback or
// without memory. The record stays its owner's after it fires, until
// emTimerCancel frees it.
emTimer *emTimerAdd(long interval, emCallback callback, void *argument);
// With the engine lock held: unlinks the timer if it is still armed and
// frees it.
void emTimerCancel(emTimer *timer);
// Runs the due timers: -1 with none armed, 0 when one fired or the first
// is due at this very tick (it fires once the tick has passed), else the
// milliseconds until the first is due.
long emTimerFireDue();

// One poll without blocking of whatever is ready, under the engine lock;
// emPollNothing, emPollHandled or emPollQuit. Only the timers kind
// selects anything within kinds; a timer due at this very tick makes the
// poll pass again until it has fired. Sockets are left to the cycle. While
// another thread runs a cycle it answers emPollNothing at once.
int emPoll(long kinds);
// One cycle of the loop: 1 when the quit event ended it, else 0. While
// another thread runs a cycle the caller sleeps until a cycle ends and
// answers 0; the thread that runs a cycle may run another inside it. In
// threaded operation only the dispatcher runs cycles: any other thread
// sleeps until the dispatcher's cycle ends and answers 0.
// A cycle returns once something ready has been handled; it blocks at
// most until the first timer is due, one due at this very tick until the
// tick has passed.
int emProcessEvents();

// Entry 0's callback and object (the user-event runner). 0.
int emSetWakeHandler(emCallback callback, void *object);
// Sets the wake event; takes no lock.
void emRaiseWake();

// Threaded operation: the flag, and the thread that runs the loop. A
// change wakes the threads that sleep for a cycle's end.
bool emIsThreaded();
void emSetThreaded(bool threaded, uintptr_t dispatcher);
// The dispatcher's hold of the loop for as long as it runs: it waits until
// no cycle runs, keeps every other thread from running one, and holds the
// engine lock between its cycles (taken behind any waiting borrower);
// Leave gives both back.
void emDispatcherEnter();
void emDispatcherLeave();
// Whether the calling thread runs a cycle of the loop (or, threaded, is
// the dispatcher).
bool emInLoop();
// Sleeps until *flag is non-zero or the engine leaves threaded operation;
// whoever sets the flag calls emWakeSleepers after. Returns at once when
// unthreaded.
void emSleepUntilSet(const unsigned char *flag);
void emWakeSleepers();

// User-event slots: one process-wide list, never freed. With the engine
// lock held: a slot marked in use and not raised (the last released one,
// taken without a walk, else a new one at the head; null without memory),
// its release, and the runner that calls every raised slot's callback once.
struct emUserSlot;
emUserSlot *emUserEventSlot();
void emUserEventRelease(emUserSlot *slot);
void emUserSlotSetCallback(emUserSlot *slot, emCallback callback, void *argument);
// Takes no lock: marks the slot raised and sets the wake event.
void emUserSlotRaise(emUserSlot *slot);
void emRunUserEvents(void *unused);

// What tests look at and change. The tick and its offset: tests move the
// offset to cross the wrap of the 32-bit tick.
uint32_t emTick();
void emSetTickOffset(uint32_t offset);
// The wait table (engine lock held): the count of handles in use, and the
// handle and callback at a position.
int emHandleCount();
emHandle emHandleAt(int position);
emCallback emCallbackAt(int position);
// The number of records in use in a socket list (engine lock held).
long emSocketCount(int list);
// How many times the engine began to watch sockets since load: once per
// life of the engine, at its first socket registration.
long emSocketWatchStarts();
// The number of user-event slots ever made (engine lock held).
long emUserSlotCount();
// Whether a cycle is blocked in its wait right now.
bool emLoopWaiting();
// How many threads sleep until the running cycle has ended.
unsigned emCycleSleepers();

#endif // VEQDEM_ENGINE_H
