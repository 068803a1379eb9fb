#pragma once
// One atom, interned by name (created when missing), for our own small X clients.

#include <stdlib.h>
#include <string.h>

#include <cstdint>

#include <xcb/xcb.h>

inline xcb_atom_t intern_atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(strlen(name)), name),
        nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return result;
}
