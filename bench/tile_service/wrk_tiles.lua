-- Fetches every path of a list once with wrk, the list shared among wrk's
-- threads as the download workers share a job's tiles (path number modulo
-- the thread count). Writes nothing. Each thread stops once its share is
-- answered and prints one line of its own
--   WRKTHREAD first=<s> last=<s> answered=<n>
-- with the monotonic clock at its first request and at its last answer.
-- wrk itself runs on to its duration, so the caller ends it (SIGINT) once
-- every thread has printed. Needs as many connections as threads.
--
--   wrk -t N -c N -d LIMIT -s wrk_tiles.lua http://127.0.0.1:PORT -- PATHLIST N

local ffi = require("ffi")
ffi.cdef [[
    typedef struct { long tv_sec; long tv_nsec; } wrk_timespec;
    int clock_gettime(int clock, wrk_timespec* now);
]]
local CLOCK_MONOTONIC = 1
local now = ffi.new("wrk_timespec")

local function seconds()
    ffi.C.clock_gettime(CLOCK_MONOTONIC, now)
    return tonumber(now.tv_sec) + tonumber(now.tv_nsec) * 1e-9
end

local nextIndex = 0

function setup(thread)
    thread:set("threadIndex", nextIndex)
    nextIndex = nextIndex + 1
end

function init(args)
    local threads = tonumber(args[2])
    requests = {}
    local number = 0
    for path in io.lines(args[1]) do
        number = number + 1
        if number % threads == threadIndex then
            requests[#requests + 1] = wrk.format("GET", path)
        end
    end
    sent = 0
end

-- With one connection per thread, wrk asks for the next request only once
-- the previous answer is complete, so the call after the share's last
-- request marks the end. wrk counts the answers that are not 2xx or 3xx.
-- No response() function: wrk then skips handing over headers and bodies.
function request()
    if sent == 0 then
        first = seconds()
    elseif sent == #requests then
        io.write(string.format("WRKTHREAD first=%.6f last=%.6f answered=%d\n", first, seconds(), sent))
        io.stdout:flush()
        wrk.thread:stop()
    end
    sent = sent + 1
    return requests[(sent - 1) % #requests + 1]
end
