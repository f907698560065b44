import { createApp } from 'vue';
import './style.css';
import './shell/shell.css';
import App from './App.vue';
import { libraries } from './libraries.js';
import { dialogDirective } from './shell/dialog.js';
import { keepFocusedFieldVisible } from './shell/keep-visible.js';
import { installPageEvents } from './state/page.js';
import { bindPrinting } from './printing/bind.js';

installPageEvents();
keepFocusedFieldVisible();
const app = createApp(App).provide('libraries', libraries).directive('dialog', dialogDirective);
bindPrinting(app).mount('#app');
