#pragma once

// Every public header of the coordination module.
