"""The checks of tools/check-platform-files, one concern per module."""
