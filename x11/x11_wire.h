#pragma once
// The few X11 requests the desktop source makes, spoken over a socket of our own. Nothing the
// server or the authority file says is trusted for its length or shape: the setup is walked
// within its own stated length, each reply must fit what its request asked for, events are
// dropped unread, and the whole exchange ends at one deadline (poll, no signals), after which
// the connection answers nothing more. Only the descriptor we opened is ever touched.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "x11/x11_display.h"
#include "runtime/deadline.h"
#include "runtime/descriptor.h"

namespace x11 {

// What a server may send that we read: far above any real reply.
inline constexpr std::size_t kMaxSessionBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxClientIdBytes = 256 * 1024;  // thousands of clients
inline constexpr std::size_t kMaxChildren = 65535;               // the protocol's own bound
// What a session may ask, whatever its replies name: the walk to the back of 65,535 framed
// windows takes about 7 requests each, and a round trip of it at most 16,384 searches of 40
// bytes. Past either, the exchange ends.
inline constexpr std::size_t kMaxSessionRequests = std::size_t{1} << 19;
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{2} << 20;  // between two waits
// How many children all the session's window trees may name, 4 bytes each: half a million
// windows, where a desktop at the list bounds has tens of thousands, so that a server cannot
// make the walk hold hundreds of 256 KiB trees.
inline constexpr std::size_t kMaxTreeBytes = std::size_t{2} << 20;

struct PropertyReply {
    std::uint32_t type = 0;  // 0: no such property
    std::uint8_t format = 0;
    std::uint32_t bytes_after = 0;
    std::string value;  // value length × format / 8 bytes
};
struct Geometry {
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
    std::uint16_t border = 0;  // drawn around width × height
};
struct Tree {
    std::uint32_t parent = 0;             // 0: the window is a root
    std::vector<std::uint32_t> children;  // bottom to top, as the server stacks them
};
struct Translation {
    std::int16_t x = 0, y = 0;
};
struct Attributes {
    std::uint8_t map_state = 0;  // 2: viewable
    bool override_redirect = false;
    std::uint32_t all_event_masks = 0;  // what every client together has selected on the window
};

class Connection {
public:
    using Clock = runtime::Deadline::Clock;

    // Connects and reads the setup before `deadline`; broken() tells whether it could. The
    // deadline is on `time`'s clock, and its pauses are `time`'s (a test counts them).
    Connection(const DisplayName& display, const std::optional<Cookie>& cookie, Clock::time_point deadline,
               const runtime::TimeSource& time = runtime::kSystemTime);
    // The same over a socket already connected to a server: how a test serves the reader the
    // very bytes it serves another client.
    Connection(runtime::Descriptor socket, int screen, const std::optional<Cookie>& cookie, Clock::time_point deadline);

    bool broken() const { return broken_; }
    // Every screen's root window, and the display's own screen's.
    const std::vector<std::uint32_t>& roots() const { return roots_; }
    std::uint32_t root() const { return root_; }
    // The bits of a resource id that a client chooses; the rest name the client.
    std::uint32_t resource_id_mask() const { return resource_id_mask_; }

    // Requests, queued; each answer is there once wait() has returned (none when the server
    // answered with an error, or the connection broke).
    using Request = std::size_t;
    Request intern_atom(std::string_view name);
    Request get_property(std::uint32_t window, std::uint32_t property, std::uint32_t type,
                         std::uint32_t offset, std::uint32_t length);
    Request get_window_attributes(std::uint32_t window);
    Request get_geometry(std::uint32_t window);
    Request translate_coordinates(std::uint32_t from, std::uint32_t to);
    Request query_tree(std::uint32_t window);
    Request query_extension(std::string_view name);
    // X-Resource's QueryClientIds for every client's process id (X-Resource 1.2).
    Request query_client_pids(std::uint8_t major_opcode);
    // X-Resource's QueryClientResources: what the client that owns `client` (any id of its) has
    // made, counted by type.
    Request query_client_resources(std::uint8_t major_opcode, std::uint32_t client);

    // Sends what is queued and reads every answer, within the deadline.
    void wait();

    std::optional<std::uint32_t> atom(Request request) const;
    // Takes the answer: a property's value is handed on, not copied (names run to 16 MiB).
    std::optional<PropertyReply> property(Request request);
    std::optional<Attributes> attributes(Request request) const;
    std::optional<Geometry> geometry(Request request) const;
    std::optional<Translation> translation(Request request) const;
    std::optional<Tree> tree(Request request) const;
    std::optional<std::uint8_t> extension_opcode(Request request) const;  // nothing: not there
    // Each client's id base and process id, as far as the server knows them.
    std::vector<std::pair<std::uint32_t, std::int32_t>> client_pids(Request request) const;
    // Of those, how many windows; nothing when there is no answer.
    std::optional<std::uint32_t> window_count(Request request) const;

    // Drops the answers read so far; request numbers start again from 0.
    void forget_answers();

private:
    struct Pending {
        std::size_t most_bytes;  // the largest reply the request can have
        std::optional<std::string> answer;
        bool tree = false;
    };

    bool connect_socket(const DisplayName& display);
    bool read_setup(int screen, const std::optional<Cookie>& cookie);
    Request queue(const std::string& request, std::size_t most_bytes, bool tree = false);
    bool write_some();
    bool read_some();
    bool take_packets();
    void fail();

    runtime::Descriptor socket_;
    runtime::Deadline deadline_;
    bool broken_ = false;
    std::vector<std::uint32_t> roots_;
    std::uint32_t root_ = 0;
    std::uint32_t resource_id_mask_ = 0;

    std::string outgoing_;
    std::size_t sent_ = 0;  // of outgoing_: the rest is still to go
    std::string incoming_;
    std::unique_ptr<char[]> chunk_;  // what one read takes, before it joins incoming_
    std::vector<Pending> pending_;
    std::size_t answered_ = 0;      // pending_[answered_] is the next to be answered
    std::uint16_t next_sequence_ = 1;
    std::size_t skipping_ = 0;      // bytes of an event still to drop
    std::size_t session_bytes_ = 0;
    std::size_t session_requests_ = 0;
    std::size_t tree_bytes_ = 0;
};

}  // namespace x11
