-- wrk script for the cross-check in bench/run.sh: WRK_PIPELINE requests of the command line's
-- URL in one write, with the same headers kesh-bench --http sends. The batch is built once, so
-- wrk does no per-request script work and stays off the critical path.
local depth = tonumber(os.getenv("WRK_PIPELINE") or "1")
local batch

function init(args)
  local one = wrk.format("GET", nil, { ["Accept-Encoding"] = "gzip" })
  local copies = {}
  for i = 1, depth do copies[i] = one end
  batch = table.concat(copies)
end

function request()
  return batch
end
