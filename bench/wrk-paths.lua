-- wrk script for the cross-check in bench/run.sh: walks the paths of a list file in turn (one
-- per line, relative to the server root), with the same headers kesh-bench --http sends.
-- WRK_PATHS names the list file; WRK_PIPELINE (default 1) requests go out per write.
local paths = {}
local counter = 0
local pipeline = tonumber(os.getenv("WRK_PIPELINE") or "1")

function init(args)
  for line in io.lines(os.getenv("WRK_PATHS")) do
    if #line > 0 then paths[#paths + 1] = line end
  end
  -- Each wrk thread starts at a different place in the list.
  counter = math.random(#paths)
end

local function next_request()
  counter = counter % #paths + 1
  return wrk.format("GET", paths[counter], { ["Accept-Encoding"] = "gzip" })
end

function request()
  if pipeline <= 1 then return next_request() end
  local batch = {}
  for i = 1, pipeline do batch[i] = next_request() end
  return table.concat(batch)
end
