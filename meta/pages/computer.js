// The computer as an opponent: drawn beside the play page by its own script.
