"""Stand-in worker: simulated browser automation over the worker's HTTP routes."""
