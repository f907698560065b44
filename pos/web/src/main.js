import { createApp } from 'vue';
import App from './App.vue';
import { libraries } from './libraries.js';
import './style.css';

createApp(App).provide('libraries', libraries).mount('#app');
