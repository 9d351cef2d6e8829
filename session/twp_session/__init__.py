"""Session analysis of the unit's log files."""
