#pragma once

#include <cstdint>
#include <string>
#include <utility>

// One misbehaviour of KXLoopbackServer for one path. Build it with the factories and
// narrow it with ForMethod / Times, e.g. KXHttpFault::Status(500).ForMethod("GET").Times(1).
// Faults that shape a body (cut, no length, false length, trickle, corrupt, endless) need a file at
// the path; a missing file still answers 404.
struct KXHttpFault {
    enum class Kind { Status, CutAfter, NoLength, FalseLength, Trickle, Redirect, Corrupt, Hang, Endless };

    Kind kind = Kind::Status;
    int status = 0;          // Status, Redirect
    uint64_t bytes = 0;      // CutAfter: body bytes sent; FalseLength: length announced; Trickle: bytes per step
    unsigned intervalMs = 0; // Trickle: pause between steps
    bool chunked = false;    // NoLength: chunked encoding instead of a body ended by the close
    std::string location;    // Redirect: the Location header, sent as given
    std::string method;      // only requests with this method ("GET", "HEAD", "POST"); empty = all
    int times = -1;          // matching requests it spoils before it goes away; -1 = every one

    // That status with a short text body (no body on HEAD).
    static KXHttpFault Status(int code)
    {
        KXHttpFault f;
        f.kind = Kind::Status;
        f.status = code;
        return f;
    }
    // Announces the full length, sends bodyBytes of the body, then closes the connection.
    static KXHttpFault CutAfter(uint64_t bodyBytes)
    {
        KXHttpFault f;
        f.kind = Kind::CutAfter;
        f.bytes = bodyBytes;
        return f;
    }
    // No Content-Length: a chunked body, or a body that ends when the connection closes.
    static KXHttpFault NoLength(bool chunkedBody)
    {
        KXHttpFault f;
        f.kind = Kind::NoLength;
        f.chunked = chunkedBody;
        return f;
    }
    // Announces `announced` as Content-Length (HEAD too), sends the real body, then closes.
    static KXHttpFault FalseLength(uint64_t announced)
    {
        KXHttpFault f;
        f.kind = Kind::FalseLength;
        f.bytes = announced;
        return f;
    }
    // Announces the full length and sends stepBytes every intervalMs until done, the client
    // goes away or the server stops.
    static KXHttpFault Trickle(uint64_t stepBytes, unsigned everyMs)
    {
        KXHttpFault f;
        f.kind = Kind::Trickle;
        f.bytes = stepBytes ? stepBytes : 1;
        f.intervalMs = everyMs;
        return f;
    }
    // No Content-Length, the body, then filler bytes without end until the client goes away
    // or the server stops.
    static KXHttpFault Endless()
    {
        KXHttpFault f;
        f.kind = Kind::Endless;
        return f;
    }
    // A 3xx answer with that Location (any scheme, absolute or relative).
    static KXHttpFault Redirect(std::string to, int code = 302)
    {
        KXHttpFault f;
        f.kind = Kind::Redirect;
        f.status = code;
        f.location = std::move(to);
        return f;
    }
    // Status 200, the true length, every byte of the body inverted.
    static KXHttpFault Corrupt()
    {
        KXHttpFault f;
        f.kind = Kind::Corrupt;
        return f;
    }
    // Reads the request and never answers; ends when the client leaves or the server stops.
    static KXHttpFault Hang()
    {
        KXHttpFault f;
        f.kind = Kind::Hang;
        return f;
    }

    KXHttpFault ForMethod(std::string m) const
    {
        KXHttpFault f = *this;
        f.method = std::move(m);
        return f;
    }
    KXHttpFault Times(int n) const
    {
        KXHttpFault f = *this;
        f.times = n;
        return f;
    }
};
