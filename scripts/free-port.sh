# Sourced by the Windows stage's scripts. free_port FROM prints the first port from FROM on that
# nothing on this machine listens at (a connect to it is refused), so a server started there does
# not fail on a port another program, or another run of these scripts, holds.
free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
  done
  echo "$port"
}
